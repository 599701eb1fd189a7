ombr_test(documents DEPS ombr_tools ombr_app)
