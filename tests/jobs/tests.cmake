ombr_test(jobs DEPS ombr_jobs ombr_app ombr_mcp ombr_openapi ombr_engine ombr_tools ombr_test_support)
