# Applies the chosen sanitizer set to everything built after this point.
if(ENCODER_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(ENCODER_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ENCODER_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ENCODER_SANITIZE must be empty, address or thread")
endif()

# encoder_add_sanitizer_defaults(): called once every target exists; in an AddressSanitizer tree
# every executable below the source folder gets the runtime's default options
# (cmake/AddressSanitizerOptions.cpp), compiled once.
function(encoder_add_sanitizer_defaults)
  if(NOT ENCODER_SANITIZE STREQUAL "address")
    return()
  endif()
  add_library(address_sanitizer_options OBJECT ${CMAKE_SOURCE_DIR}/cmake/AddressSanitizerOptions.cpp)
  encoder_add_objects_to_executables(${CMAKE_SOURCE_DIR} address_sanitizer_options)
endfunction()

# encoder_add_objects_to_executables(directory objects): the object library's objects go into
# every executable of the directory and of the directories below it.
function(encoder_add_objects_to_executables directory objects)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:${objects}>)
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    encoder_add_objects_to_executables(${subdirectory} ${objects})
  endforeach()
endfunction()
