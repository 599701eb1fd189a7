ombr_test(connectors DEPS ombr_connectors)
