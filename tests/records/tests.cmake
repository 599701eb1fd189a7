ombr_test(records DEPS ombr_records ombr_json ombr_util)
