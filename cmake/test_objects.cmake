# zv_test_objects_only(DIR): where a flavour's test executables cannot run (the Windows flavour
# that this machine's Wine cannot start), the build still proves that their sources compile, but
# links none of them: each executable of DIR leaves the default build, and an object library of
# the same sources, include paths, definitions and options takes its place.
function(zv_test_objects_only dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL EXECUTABLE)
      continue()
    endif()
    set_target_properties(${t} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    get_target_property(source_dir ${t} SOURCE_DIR)
    get_target_property(sources ${t} SOURCES)
    set(own "")
    foreach(s IN LISTS sources)
      # objects of other targets ($<TARGET_OBJECTS:...>) are built where they belong
      if(NOT s MATCHES "^\\$<")
        cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE abs)
        list(APPEND own ${abs})
      endif()
    endforeach()
    add_library(${t}_objects OBJECT ${own})
    foreach(p INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
      set_property(TARGET ${t}_objects PROPERTY ${p} "$<TARGET_PROPERTY:${t},${p}>")
    endforeach()
    # Unoptimised: the objects only show that the sources compile for this target, which the
    # front end decides; the warnings that need the optimiser come from the flavour that runs
    # the tests. A third less compile time than -O2.
    set_property(TARGET ${t}_objects APPEND PROPERTY COMPILE_OPTIONS -O0)
    # what the linked libraries give their users (include paths, definitions)
    get_target_property(links ${t} LINK_LIBRARIES)
    if(links)
      target_link_libraries(${t}_objects PRIVATE ${links})
    endif()
  endforeach()
endfunction()
