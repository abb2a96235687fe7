# `make test SANITIZE=address,undefined` configures a host build of its own (build/host-sanitize)
# with TOVA_SANITIZE set: every host target is compiled and linked with those sanitizers and
# the float-cast-overflow check, and the first finding ends the program that made it.
set(TOVA_SANITIZE "" CACHE STRING "Sanitizers for the host build, e.g. address,undefined (empty: none)")
if(TOVA_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
  if(NOT TOVA_SANITIZE MATCHES "^[a-z_-]+(,[a-z_-]+)*$")
    message(FATAL_ERROR "TOVA_SANITIZE must be a list such as address,undefined, not '${TOVA_SANITIZE}'")
  endif()
  set(TOVA_SANITIZE_FLAGS -fsanitize=${TOVA_SANITIZE},float-cast-overflow -fno-sanitize-recover=all
      -fno-omit-frame-pointer -g)
  # The sanitizers' instrumentation makes gcc 12 see uninitialised reads that are not there
  # (in libstdc++'s std::function and regex) and overlapping copies that cannot overlap (in
  # std::string's inlined appends); the plain build keeps both warnings.
  add_compile_options(${TOVA_SANITIZE_FLAGS} -Wno-maybe-uninitialized -Wno-restrict)
  add_link_options(${TOVA_SANITIZE_FLAGS})
endif()
