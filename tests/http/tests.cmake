ombr_test(http DEPS ombr_http ombr_test_support)
