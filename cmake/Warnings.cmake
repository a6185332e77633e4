# Every target of the project compiles with the same strict warning set.
set(ZORVO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wnull-dereference -Wformat=2 -Werror)

# zorvo_target_defaults(<target>): warnings, include root, C++20.
function(zorvo_target_defaults target)
  target_compile_options(${target} PRIVATE ${ZORVO_WARNINGS})
  target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()

# zorvo_layer(<name> SOURCES ... DEPS ...): one static library per layer.
# Layers include each other as "layer/header.h" from src/.
function(zorvo_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  zorvo_target_defaults(${name})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include)
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(L_DEPS)
    target_link_libraries(${name} PUBLIC ${L_DEPS})
  endif()
  if(L_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${L_PRIVATE_DEPS})
  endif()
endfunction()
