corvane_fuzzer(au_parser SOURCES capture_au_parser.cc DEPS capture)
