ombr_test(util DEPS ombr_util)
