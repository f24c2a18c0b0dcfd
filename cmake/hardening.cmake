# Hardened binaries. Linux: the flags dpkg-buildflags gives with
# hardening=+all (PIE is the compiler's default on Debian). Windows: the PE
# security characteristics, spelled out so that a change of the linker's
# defaults cannot drop them; high-entropy ASLR exists for 64-bit images only.
option(VUSK_HARDEN "Build with the hardening flags" ON)
if(NOT VUSK_HARDEN)
  return()
endif()
if(WIN32)
  add_link_options(LINKER:--dynamicbase LINKER:--nxcompat)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_link_options(LINKER:--high-entropy-va)
  endif()
elseif(NOT VUSK_SANITIZE AND NOT VUSK_FUZZ)
  # The sanitizers bring their own checks, which fortified calls would hide.
  add_compile_options(-fstack-protector-strong -fcf-protection)
  # Fortified calls need the optimiser; -U first, as Debian's CPPFLAGS may
  # already set a level.
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
