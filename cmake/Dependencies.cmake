# Every library that we call, found once. scripts/packages.txt names their Debian packages.
find_package(PkgConfig REQUIRED)

find_package(GTest REQUIRED)
find_package(LibArchive REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Poco REQUIRED COMPONENTS Foundation Util XML)
find_package(SQLite3 REQUIRED)
find_library(B64_LIBRARY b64 REQUIRED)
pkg_check_modules(curl REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(elf REQUIRED IMPORTED_TARGET libelf)
pkg_check_modules(gsoap REQUIRED IMPORTED_TARGET gsoap++)
find_program(SOAPCPP2 soapcpp2 REQUIRED)
