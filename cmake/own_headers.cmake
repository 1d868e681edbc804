# Each library exports only its own headers, so that the build keeps a layer from including
# anything of a layer it does not link. The includes name a header by its folder under src/
# ("base/json.hpp", "framework/gtk/gtk_app.hpp"); a folder per target in the build tree holds
# that name, with a link to each header of the target's source folder (not of its subfolders,
# which are other targets), and is the target's one public include folder.
#
# vexil_own_headers(target [subfolder]): the headers of the current source folder, or of its
# subfolder, become target's. The link folder is ${PROJECT_BINARY_DIR}/headers/<target>.
function(vexil_own_headers target)
    set(source_dir ${CMAKE_CURRENT_SOURCE_DIR})
    if(ARGC GREATER 1)
        set(source_dir ${source_dir}/${ARGV1})
    endif()
    file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR}/src ${source_dir})
    if(name MATCHES "^\\.\\.")
        file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${source_dir})
    endif()
    set(root ${PROJECT_BINARY_DIR}/headers/${target})
    # Made afresh at every configure run, so that a removed header leaves no link behind; the
    # glob reruns the configuration when a header is added or removed.
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root}/${name})
    file(GLOB headers LIST_DIRECTORIES false CONFIGURE_DEPENDS ${source_dir}/*.hpp ${source_dir}/*.h)
    foreach(header IN LISTS headers)
        get_filename_component(file_name ${header} NAME)
        file(CREATE_LINK ${header} ${root}/${name}/${file_name} SYMBOLIC)
    endforeach()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE ${root})
    else()
        target_include_directories(${target} PUBLIC ${root})
    endif()
endfunction()
