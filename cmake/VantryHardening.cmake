# Debian's hardening flags, for every build that the sanitizers do not instrument: checked
# string and memory functions where the optimiser can see the sizes, a stack protector, and the
# program's relocations made read-only once loaded. Executables are position-independent by
# the compiler's default, and Qt's own settings keep them so.
option(VANTRY_HARDENING "Build with the hardening flags of a Debian package" ON)
if(VANTRY_HARDENING AND NOT VANTRY_SANITIZE)
  add_compile_options(-fstack-protector-strong
                      # The checked functions need the optimiser, which a Debug build goes without.
                      "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>"
                      "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
