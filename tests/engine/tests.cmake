ombr_test(engine DEPS ombr_engine ombr_tools ombr_app ombr_test_support)
