ombr_test(engine DEPS ombr_ollama ombr_tools ombr_startup ombr_test_support)
