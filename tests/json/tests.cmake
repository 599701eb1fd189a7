ombr_test(json DEPS ombr_json ombr_util)
