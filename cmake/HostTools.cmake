# Build-time programs run on the build machine. In a native build they are
# ordinary targets; a cross build points VELMORA_HOST_TOOLS_DIR at a native
# build folder that already holds them (the folder itself, or its tools/
# subfolder, where each tool may sit in a subfolder of its own name).
set(VELMORA_HOST_TOOLS_DIR "" CACHE PATH "folder with native gen_config and embed_assets (cross builds)")

function(velmora_host_tool name)
    if(VELMORA_HOST_TOOLS_DIR)
        foreach(candidate "${VELMORA_HOST_TOOLS_DIR}/${name}"
                          "${VELMORA_HOST_TOOLS_DIR}/tools/${name}"
                          "${VELMORA_HOST_TOOLS_DIR}/tools/${name}/${name}")
            if(EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}")
                set(${name}_EXE "${candidate}" PARENT_SCOPE)
                return()
            endif()
        endforeach()
        message(FATAL_ERROR "no native ${name} in ${VELMORA_HOST_TOOLS_DIR}; build it in a native build folder first")
    else()
        set(${name}_EXE $<TARGET_FILE:${name}> PARENT_SCOPE)
    endif()
endfunction()
