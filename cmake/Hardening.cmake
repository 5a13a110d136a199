# The hardening that Debian's dpkg-buildflags gives every package, for every
# build of the project: stack protection, checked string and memory calls,
# control-flow protection on x86, format checks, and on Linux read-only
# relocations bound at start. mingw-w64 has its own forms of some: stack
# protection and checked calls through its libssp, address-space layout
# randomisation and no-execute data through the linker.
if(MSVC)
  return()
endif()

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
# The checked calls need the optimiser (glibc warns otherwise): optimised
# configurations only. A compiler that defines its own level first is overruled.
add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")
# -fcf-protection puts in the landing pads; the linker marks the program with
# the IBT and SHSTK property only when every object linked in has it, which
# Debian 12's start files lack, so there it has no effect at run time
# (.ci/packaging checks that a toolchain that gives the note gives it here).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
  add_compile_options(-fcf-protection)
endif()

if(WIN32)
  add_link_options(-fstack-protector-strong LINKER:--dynamicbase,--nxcompat,--high-entropy-va)
  link_libraries(ssp)  # the checked calls and the stack guard, linked in statically
else()
  add_link_options(LINKER:-z,relro,-z,now)
endif()
