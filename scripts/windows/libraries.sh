# The libraries of the Windows release, cross-compiled with MinGW-w64 (posix threads) from
# Debian's source packages into $PREFIX. Sourced by scripts/build-windows, which sets HOST,
# PREFIX, SRC (unpacked sources), BUILD (build folders), JOBS and the compiler variables.
#
# GLib, libintl and libvips are LGPL: they are built as DLLs, shipped beside the executable so
# that they can be replaced. Everything else is linked statically, into those DLLs or the
# executable.

# The unpacked source folder of a package (apt-get source names it <source>-<upstream version>).
src_of() { find "$SRC" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -1; }

autotools() { # <source folder> <configure options...>
  local dir=$1; shift
  local out="$BUILD/$(basename "$dir")"
  # Some source packages hold the repository's layout, without a generated configure.
  [ -x "$dir/configure" ] || (cd "$dir" && autoreconf -fi >"$BUILD/$(basename "$dir").autoreconf.log" 2>&1) \
    || { tail -20 "$BUILD/$(basename "$dir").autoreconf.log"; return 1; }
  rm -rf "$out" && mkdir -p "$out" && cd "$out"
  "$dir/configure" --host="$HOST" --prefix="$PREFIX" --disable-dependency-tracking "$@" >configure.log 2>&1 \
    || { tail -30 configure.log; return 1; }
  make -j"$JOBS" >make.log 2>&1 || { tail -40 make.log; return 1; }
  make install >install.log 2>&1 || { tail -20 install.log; return 1; }
}

cmake_lib() { # <source folder> <cmake options...>
  local dir=$1; shift
  local out="$BUILD/$(basename "$dir")"
  rm -rf "$out"
  cmake -S "$dir" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF "$@" >"$BUILD/$(basename "$dir").cmake.log" 2>&1 \
    || { tail -30 "$BUILD/$(basename "$dir").cmake.log"; return 1; }
  cmake --build "$out" --parallel "$JOBS" >"$out/build.log" 2>&1 || { tail -40 "$out/build.log"; return 1; }
  cmake --install "$out" >/dev/null
}

meson_lib() { # <source folder> <meson options...>
  local dir=$1; shift
  local out="$BUILD/$(basename "$dir")"
  rm -rf "$out"
  # The DLLs carry their C runtime parts (libgcc, winpthread) inside: no MinGW DLL travels.
  local link="'-L$PREFIX/lib', '-static-libgcc', '-Wl,-Bstatic,--whole-archive', '-lwinpthread', '-Wl,--no-whole-archive,-Bdynamic'"
  meson setup "$out" "$dir" --cross-file "$CROSS" --prefix "$PREFIX" --libdir lib --buildtype release \
    --wrap-mode=nofallback -Dc_args="['-I$PREFIX/include']" -Dcpp_args="['-I$PREFIX/include']" \
    -Dc_link_args="[$link]" -Dcpp_link_args="[$link, '-static-libstdc++']" "$@" >"$BUILD/$(basename "$dir").meson.log" 2>&1 \
    || { tail -40 "$BUILD/$(basename "$dir").meson.log"; return 1; }
  ninja -C "$out" -j"$JOBS" >"$out/build.log" 2>&1 || { tail -40 "$out/build.log"; return 1; }
  ninja -C "$out" install >/dev/null
}

# A static library's .pc file that leaves out what its users need.
pc_add() { # <name> <field> <text>
  sed -i "s|^$2:\(.*\)|$2:\1 $3|" "$PREFIX/lib/pkgconfig/$1.pc"
}

build_zlib() {
  # Debian's MinGW package; its static library only, or the executable would need the DLL.
  mkdir -p "$PREFIX/lib/pkgconfig" "$PREFIX/include"
  cp /usr/$HOST/include/zlib.h /usr/$HOST/include/zconf.h "$PREFIX/include/"
  cp /usr/$HOST/lib/libz.a "$PREFIX/lib/"
  printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\nName: zlib\nDescription: zlib\nVersion: 1.2.13\nLibs: -L${libdir} -lz\nCflags: -I${includedir}\n' \
    "$PREFIX" >"$PREFIX/lib/pkgconfig/zlib.pc"
}

build_libffi() {
  autotools "$(src_of libffi)" --enable-static --disable-shared --disable-docs --disable-multi-os-directory
}

build_pcre2() {
  autotools "$(src_of pcre2)" --enable-static --disable-shared --disable-pcre2grep-libz --disable-pcre2grep-libbz2 \
    CPPFLAGS=-DPCRE2_STATIC
  pc_add libpcre2-8 Cflags -DPCRE2_STATIC
}

build_intl() {
  # GLib needs libintl even without translations (with --disable-nls gettext installs none):
  # only the intl folder of gettext's runtime part is built.
  local dir; dir=$(src_of gettext)
  local out="$BUILD/intl"
  rm -rf "$out" && mkdir -p "$out" && cd "$out"
  "$dir/gettext-runtime/configure" --host="$HOST" --prefix="$PREFIX" --enable-shared --disable-static \
    --disable-java --disable-csharp --disable-libasprintf --disable-openmp --disable-curses \
    --disable-dependency-tracking >configure.log 2>&1 || { tail -30 configure.log; return 1; }
  make -C intl -j"$JOBS" >make.log 2>&1 || { tail -40 make.log; return 1; }
  make -C intl install >install.log 2>&1 || { tail -20 install.log; return 1; }
}

build_glib() {
  meson_lib "$(src_of glib2.0)" -Ddefault_library=shared -Dtests=false -Dnls=disabled -Dlibmount=disabled \
    -Dselinux=disabled -Dxattr=false -Dsysprof=disabled -Dlibelf=disabled -Dinstalled_tests=false \
    -Dman=false -Dgtk_doc=false
}

build_expat() {
  # Autotools, as Debian builds it: a security patch breaks its CMake build.
  autotools "$(src_of expat)/expat" --enable-static --disable-shared --without-docbook --without-examples --without-tests
  pc_add expat Cflags -DXML_STATIC
}

build_jpeg() {
  cmake_lib "$(src_of libjpeg-turbo)" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
    -DCMAKE_INSTALL_LIBDIR="$PREFIX/lib" -DCMAKE_ASM_NASM_COMPILER=nasm
}

build_png() {
  autotools "$(src_of libpng1.6)" --enable-static --disable-shared CPPFLAGS="-I$PREFIX/include" LDFLAGS="-L$PREFIX/lib"
}

build_webp() {
  autotools "$(src_of libwebp)" --enable-static --disable-shared --enable-libwebpmux --enable-libwebpdemux \
    --disable-gl --disable-sdl --disable-png --disable-jpeg --disable-tiff --disable-gif --disable-wic
}

build_tiff() {
  autotools "$(src_of tiff)" --enable-static --disable-shared --enable-jpeg --enable-zlib --disable-lzma --disable-zstd --disable-webp \
    --disable-jbig --disable-lerc --disable-libdeflate --disable-cxx --disable-docs --disable-tests \
    --without-x CPPFLAGS="-I$PREFIX/include" LDFLAGS="-L$PREFIX/lib"
  pc_add libtiff-4 Libs.private "-ljpeg -lz"
}

build_vips() {
  meson_lib "$(src_of vips)" -Ddefault_library=shared -Dprefer_static=true --auto-features=disabled \
    -Djpeg=enabled -Dpng=enabled -Dwebp=enabled -Dtiff=enabled -Dzlib=enabled -Dnsgif=true -Dppm=false \
    -Danalyze=false -Dradiance=false -Dmodules=disabled -Dintrospection=false -Dexamples=false \
    -Ddeprecated=false -Dcplusplus=true
}

build_openssl() {
  # libcrypto alone: AES, HMAC, MD5 and random numbers. No build-machine paths baked in.
  local dir; dir=$(src_of openssl)
  local out="$BUILD/openssl"
  rm -rf "$out" && cp -a "$dir" "$out" && cd "$out"
  ./Configure mingw64 no-shared no-tests no-module no-engine no-dso \
    --cross-compile-prefix="$HOST-" --prefix="$PREFIX" --libdir=lib \
    --openssldir='C:/ProgramData/contract/ssl' CC=gcc-posix CXX=g++-posix >configure.log 2>&1 \
    || { tail -20 configure.log; return 1; }
  make -j"$JOBS" build_libs >make.log 2>&1 || { tail -40 make.log; return 1; }
  make install_dev >install.log 2>&1 || { tail -20 install.log; return 1; }
}

build_sqlite() {
  # The amalgamation, made from the source tree, compiled as one file.
  local dir; dir=$(src_of sqlite3)
  local out="$BUILD/sqlite"
  rm -rf "$out" && mkdir -p "$out" && cd "$out"
  # Made by the build machine: its own compiler, not the cross one.
  CC=gcc CXX=g++ "$dir/configure" >configure.log 2>&1 || { tail -20 configure.log; return 1; }
  make sqlite3.c >make.log 2>&1 || { tail -20 make.log; return 1; }
  "$CC" -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 -c sqlite3.c -o sqlite3.o
  "$HOST-ar" rcs "$PREFIX/lib/libsqlite3.a" sqlite3.o
  cp sqlite3.h sqlite3ext.h "$PREFIX/include/"
  printf 'prefix=%s\nName: sqlite3\nDescription: SQLite\nVersion: 3.40.1\nLibs: -L${prefix}/lib -lsqlite3\nCflags: -I${prefix}/include\n' \
    "$PREFIX" >"$PREFIX/lib/pkgconfig/sqlite3.pc"
}

build_yaml() {
  cmake_lib "$(src_of yaml-cpp)" -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF \
    -DYAML_BUILD_SHARED_LIBS=OFF
}

build_fmt() {
  cmake_lib "$(src_of fmtlib)" -DFMT_TEST=OFF -DFMT_DOC=OFF
}

build_spdlog() {
  cmake_lib "$(src_of spdlog)" -DSPDLOG_FMT_EXTERNAL=ON -DSPDLOG_BUILD_EXAMPLE=OFF -DSPDLOG_BUILD_TESTS=OFF \
    -DCMAKE_PREFIX_PATH="$PREFIX"
}

build_curl() {
  # The vendor version query: HTTP and HTTPS only, TLS through Windows' own Schannel and
  # certificate store.
  autotools "$(src_of curl)" --enable-static --disable-shared --with-schannel --without-openssl \
    --without-libpsl --without-brotli --without-zstd --without-nghttp2 --without-libidn2 --without-librtmp \
    --without-libssh2 --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet \
    --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp --disable-gopher --disable-mqtt \
    --disable-manual --disable-docs --with-zlib="$PREFIX"
}

build_libzip() {
  # The round export's zip: deflate through zlib, nothing else (no encryption, no tools).
  cmake_lib "$(src_of libzip)" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -DCMAKE_PREFIX_PATH="$PREFIX" \
    -DZLIB_INCLUDE_DIR="$PREFIX/include" -DZLIB_LIBRARY="$PREFIX/lib/libz.a"
}

build_prometheus() {
  # The text format's core only: /metrics is served by our own HTTP, nothing pulls or pushes.
  cmake_lib "$(src_of prometheus-cpp)" -DENABLE_PULL=OFF -DENABLE_PUSH=OFF -DENABLE_COMPRESSION=OFF \
    -DENABLE_TESTING=OFF -DUSE_THIRDPARTY_LIBRARIES=OFF -DGENERATE_PKGCONFIG=OFF -DCMAKE_INSTALL_LIBDIR=lib
}

LIBRARIES=(zlib libffi pcre2 intl glib expat jpeg png webp tiff vips openssl sqlite yaml fmt spdlog curl libzip prometheus)
