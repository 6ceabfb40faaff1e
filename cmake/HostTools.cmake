# Build-time programs run on the build machine. In a native build they are
# ordinary targets; a cross build points VELMORA_HOST_TOOLS_DIR at a native
# build folder that already holds them.
set(VELMORA_HOST_TOOLS_DIR "" CACHE PATH "folder with native gen_config and embed_assets (cross builds)")

function(velmora_host_tool name)
    if(VELMORA_HOST_TOOLS_DIR)
        set(${name}_EXE "${VELMORA_HOST_TOOLS_DIR}/${name}" PARENT_SCOPE)
    else()
        set(${name}_EXE $<TARGET_FILE:${name}> PARENT_SCOPE)
    endif()
endfunction()
