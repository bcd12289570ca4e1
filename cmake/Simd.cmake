# SIMD variants live in files of their own whose name ends with the instruction level:
# name_sse.cpp, name_sse2.cpp, name_sse3.cpp, name_ssse3.cpp, name_sse41.cpp, name_avx.cpp, name_avx2.cpp.
# Only those files are compiled for that level; everything else stays plain x86-64, so that
# the portable kernels are never vectorised with instructions the start-up probe did not choose.
function(encoder_apply_simd_flags)
  foreach(source IN LISTS ARGN)
    get_filename_component(stem "${source}" NAME_WE)
    if(stem MATCHES "_avx2$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma;-mbmi;-mbmi2")
    elseif(stem MATCHES "_avx$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-mavx")
    elseif(stem MATCHES "_sse41$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-msse4.1")
    elseif(stem MATCHES "_ssse3$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-mssse3")
    elseif(stem MATCHES "_sse3$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-msse3")
    elseif(stem MATCHES "_sse2$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-msse2")
    elseif(stem MATCHES "_sse$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-msse")
    endif()
  endforeach()
endfunction()

# One static library per subsystem directory, made of every source file in it and its folders
# (kernels/simd/, kernels/scale/, ...).
# Files listed in EXCLUDE stay out (a program's main, say).
# Folders listed in EXCLUDE_DIRS hold libraries of their own.
function(encoder_subsystem_library name)
  cmake_parse_arguments(ARG "" "" "LINK;EXCLUDE;EXCLUDE_DIRS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  foreach(folder IN LISTS ARG_EXCLUDE_DIRS)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${folder}/")
  endforeach()
  if(NOT sources)
    set(sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  encoder_apply_simd_flags(${sources})
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${ARG_LINK})
endfunction()

# Links every object file of the archives into the program, in the order given: modules and
# drivers register themselves from global constructors, which a plain static link would drop
# when nothing else refers to their files.
function(encoder_link_whole_archives target)
  set(whole_archives "")
  foreach(archive IN LISTS ARGN)
    list(APPEND whole_archives "$<TARGET_FILE:${archive}>")
  endforeach()
  target_link_options(${target} PRIVATE "LINKER:--whole-archive" ${whole_archives} "LINKER:--no-whole-archive")
endfunction()
