# One place for the flags every orva target shares, so a new target cannot forget them.
function(orva_apply_settings target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    # Errors only in the project's own builds: another compiler version or optimisation level
    # may warn where ours does not, and that must never break a user's or packager's build.
    # CMake's own switch for it, which `cmake --compile-no-warning-as-error` can still turn off.
    if(ORVA_WARNINGS_AS_ERRORS)
      set_target_properties(${target} PROPERTIES COMPILE_WARNING_AS_ERROR ON)
    endif()
  endif()
  if(ORVA_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(ORVA_TSAN)
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
endfunction()

# A module loaded with dlopen binds every symbol it needs itself when it is loaded, so a module
# that cannot run is refused by dlopen instead of stopping the process at its first call. The
# loader opens it lazily, so the calls inside the libraries below it (thousands, for Qt) that the
# program never makes are not looked up at every start.
function(orva_bind_module_at_load target)
  target_link_options(${target} PRIVATE LINKER:-z,now)
endfunction()
