# Every library comes from the system (scripts/deps installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(ZLIB REQUIRED)
find_package(LibArchive REQUIRED)
# libzip's CMake package wants its command-line tools; pkg-config does not.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# The window and web view, file dialogs and the opener; brotli for the
# embedded page files. Imported targets, so their headers stay SYSTEM.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

# Asio and stb are header-only.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(tw_asio INTERFACE)
target_include_directories(tw_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(tw_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(tw_asio INTERFACE Threads::Threads)

find_path(STB_INCLUDE_DIR stb/stb_image.h REQUIRED)
add_library(tw_stb INTERFACE)
target_include_directories(tw_stb SYSTEM INTERFACE ${STB_INCLUDE_DIR}/stb)

# Pictures from outside (icons, skins, covers, the media session's art) are
# decoded by the library made for each format; stb above only rescales and
# writes the launcher's own pictures.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(GIF REQUIRED)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
# The first frame of an animated WebP, which the plain decoder refuses.
pkg_check_modules(WEBPDEMUX REQUIRED IMPORTED_TARGET libwebpdemux)

# Audio tags and pictures of the music library.
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)

# The launcher's own launch class for games on Java 8 is compiled for Java 8
# at build time (openjdk-17-jdk-headless: `javac --release 8`).
find_program(TW_JAVAC javac REQUIRED)
