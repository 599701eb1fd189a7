# The fixtures compress ZIP entries themselves, in every method a DOCX may use.
find_package(BZip2 REQUIRED)
pkg_check_modules(FILES_FIXTURE_DEPS REQUIRED IMPORTED_TARGET zlib liblzma libzstd)
ombr_test(files DEPS ombr_tools BZip2::BZip2 PkgConfig::FILES_FIXTURE_DEPS fmt::fmt)
