ombr_test(openapi DEPS ombr_connectors ombr_app ombr_test_support)
