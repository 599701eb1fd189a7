ombr_test(web DEPS ombr_tools ombr_test_support)
