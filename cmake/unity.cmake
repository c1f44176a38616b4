# Unity builds for the heavy targets: their sources are compiled in batches,
# each batch one translation unit that includes its members, so the headers
# they share (the tool variant and its field tables, the JSON layer, the
# toolkit, fmt and spdlog) are parsed, instantiated and their inline code
# optimised once per batch instead of once per source.
#
# CMake's own UNITY_BUILD is not used: its batch files include their members
# by absolute path, so a clone in another folder (CI clones into a new one
# every run) would miss the compiler cache for every batch. These batch files
# include their members by a path relative to the batch file itself; with
# CCACHE_BASEDIR at the clone's root (scripts/ccache-env) a batch hashes the
# same in every clone.
#
# Batches take the target's sources in their listed order (after those that
# must be kept apart), so a source added at the end of a list changes only the
# last batches. Sources that carry properties of their own (options,
# definitions, include folders) and generated sources are compiled alone, as
# are those named after ALONE.

set(QUILLARO_UNITY_BATCH 8 CACHE STRING
  "Most sources in one unity translation unit of a heavy target; 0 or 1 compiles every source alone")

# ve_unity(<target> [BATCH <n>] [ALONE <source>...] [APART <source>...]...)
# Takes the sources the target has at the end of the calling directory, so
# target_sources() calls after this one are batched too. Sources are named
# relative to the target's folder. ALONE: sources that stay their own
# translation unit. Each APART list: sources that each define a file-local
# name of their own under one spelling (a colours() or gap() helper of their
# own), so no two of them may share a batch; the batches grow in number
# until they can be kept apart.
function(ve_unity target)
  set(batch ${QUILLARO_UNITY_BATCH})
  set(alone "")
  set(groups "")
  set(mode "")
  set(group_count 0)
  foreach(arg IN LISTS ARGN)
    if(arg STREQUAL "BATCH" OR arg STREQUAL "ALONE")
      set(mode ${arg})
    elseif(arg STREQUAL "APART")
      set(mode APART)
      math(EXPR group_count "${group_count} + 1")
    elseif(mode STREQUAL "BATCH")
      set(batch ${arg})
    elseif(mode STREQUAL "ALONE")
      list(APPEND alone "${arg}")
    elseif(mode STREQUAL "APART")
      # A member of group <n> is written "<n>|<source>".
      list(APPEND groups "${group_count}|${arg}")
    else()
      message(FATAL_ERROR "ve_unity(${target}): unexpected argument '${arg}'")
    endif()
  endforeach()
  if(batch LESS_EQUAL 1)
    return()
  endif()
  # A deferred call reads its arguments when it runs, outside this function,
  # so they are written into it now.
  cmake_language(EVAL CODE
    "cmake_language(DEFER CALL _ve_unity_write [[${target}]] [[${batch}]] [[${alone}]] [[${groups}]])")
endfunction()

function(_ve_unity_write target batch alone groups)
  get_target_property(src_dir ${target} SOURCE_DIR)
  get_target_property(bin_dir ${target} BINARY_DIR)
  get_target_property(sources ${target} SOURCES)
  set(alone_abs "")
  foreach(src IN LISTS alone)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${src_dir}" NORMALIZE OUTPUT_VARIABLE abs)
    list(APPEND alone_abs "${abs}")
  endforeach()

  set(kept "")
  set(members "")
  foreach(src IN LISTS sources)
    if(src MATCHES "\\$<" OR NOT src MATCHES "\\.(cpp|cc|cxx)$")
      list(APPEND kept "${src}")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${src_dir}" NORMALIZE OUTPUT_VARIABLE abs)
    set(own "")
    foreach(prop IN ITEMS GENERATED COMPILE_OPTIONS COMPILE_FLAGS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES
                          SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY)
      get_source_file_property(value "${abs}" ${prop})
      if(value)
        set(own "${prop}")
      endif()
    endforeach()
    if(own OR abs IN_LIST alone_abs)
      list(APPEND kept "${src}")
    else()
      list(APPEND members "${abs}")
    endif()
  endforeach()
  list(LENGTH members count)
  if(count LESS 2)
    return()
  endif()

  # Each member's APART groups; the largest group sets the fewest batches.
  set(largest 0)
  set(index 0)
  foreach(abs IN LISTS members)
    set(member_groups_${index} "")
    math(EXPR index "${index} + 1")
  endforeach()
  set(group_sizes "")
  foreach(entry IN LISTS groups)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 group)
    list(GET parts 1 src)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${src_dir}" NORMALIZE OUTPUT_VARIABLE abs)
    list(FIND members "${abs}" at)
    if(at LESS 0)
      message(FATAL_ERROR "ve_unity(${target}): APART names ${src}, which is not one of its batched sources")
    endif()
    list(APPEND member_groups_${at} ${group})
    if(NOT DEFINED group_size_${group})
      set(group_size_${group} 0)
    endif()
    math(EXPR group_size_${group} "${group_size_${group}} + 1")
    if(group_size_${group} GREATER largest)
      set(largest ${group_size_${group}})
    endif()
  endforeach()

  # Batches of near-equal size, none above the limit. The sources of APART
  # groups are placed first, each in the first batch with room that holds
  # none of its fellows; the others then fill the batches in their order.
  math(EXPR batches "(${count} + ${batch} - 1) / ${batch}")
  if(largest GREATER batches)
    set(batches ${largest})
  endif()
  # The first (count mod batches) batches take one source more than the rest.
  math(EXPR small "${count} / ${batches}")
  math(EXPR larger "${count} % ${batches}")
  math(EXPR last "${batches} - 1")
  foreach(b RANGE ${last})
    set(batch_members_${b} "")
    set(batch_groups_${b} "")
    if(b LESS larger)
      math(EXPR batch_room_${b} "${small} + 1")
    else()
      set(batch_room_${b} ${small})
    endif()
  endforeach()
  foreach(pass IN ITEMS grouped rest)
    set(index 0)
    set(b 0)
    foreach(abs IN LISTS members)
      set(take FALSE)
      if(member_groups_${index} AND pass STREQUAL "grouped")
        set(take TRUE)
      elseif(NOT member_groups_${index} AND pass STREQUAL "rest")
        set(take TRUE)
      endif()
      if(take)
        if(pass STREQUAL "grouped")
          set(b 0)
        endif()
        set(placed -1)
        while(placed LESS 0)
          if(b GREATER_EQUAL batches)
            # No batch has room beside its fellows: one more batch.
            set(batch_members_${batches} "")
            set(batch_groups_${batches} "")
            set(batch_room_${batches} 1)
            math(EXPR batches "${batches} + 1")
          endif()
          list(LENGTH batch_members_${b} size)
          set(clash FALSE)
          foreach(group IN LISTS member_groups_${index})
            if(group IN_LIST batch_groups_${b})
              set(clash TRUE)
            endif()
          endforeach()
          if(size LESS batch_room_${b} AND NOT clash)
            set(placed ${b})
          else()
            math(EXPR b "${b} + 1")
          endif()
        endwhile()
        list(APPEND batch_members_${placed} "${abs}")
        list(APPEND batch_groups_${placed} ${member_groups_${index}})
      endif()
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()

  set(dir "${bin_dir}/unity/${target}")
  file(MAKE_DIRECTORY "${dir}")
  set(written "")
  math(EXPR last "${batches} - 1")
  foreach(b RANGE ${last})
    if(NOT batch_members_${b})
      continue()
    endif()
    set(content "// Generated by ve_unity (cmake/unity.cmake) for ${target}; edits are overwritten.\n")
    foreach(abs IN LISTS batch_members_${b})
      file(RELATIVE_PATH rel "${dir}" "${abs}")
      string(APPEND content "#include \"${rel}\"\n")
    endforeach()
    _ve_unity_file("${dir}/unity_${b}.cpp" "${content}")
    list(APPEND written "${dir}/unity_${b}.cpp")
  endforeach()
  # The members leave the target's own list, so they are not compiled twice;
  # the compiler's dependency files still rebuild a batch when one changes.
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${written})
  # GCC takes a member for a header, so a class of a member that uses a type
  # of the member's own anonymous namespace (a test fixture's subclasses, a
  # codec of a file-local record) draws -Wsubobject-linkage, which is meant for
  # headers shared between translation units; compiled alone it draws none.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_source_files_properties(${written} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
  endif()
endfunction()

# Rewrites a batch file only when its text changes, so a new configure does not
# recompile batches that stayed the same.
function(_ve_unity_file path content)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()
