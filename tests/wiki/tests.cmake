ombr_test(wiki DEPS ombr_wiki)
