# A build whose float operations are not each rounded on their own must not
# build: cmake -DCASE=fast-math|x87 -DCOMPILER=... -DEXACT_FLAGS=...
# -DSOURCE=... -DSCRATCH=... -P inexact_builds.cmake.
# fast-math: the math header refuses -ffast-math, and so does CMake's
# configure, before it looks for any library; with the flags that make the
# target exact (EXACT_FLAGS, what the build picked), nothing else is refused.
# x87: the math header refuses x87 arithmetic (-mfpmath=387, with -m32 where
# the compiler allows x87 only there); skipped where the compiler cannot
# target it, or has no headers for it.
cmake_minimum_required(VERSION 3.20)

separate_arguments(EXACT_FLAGS UNIX_COMMAND "${EXACT_FLAGS}")
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
file(WRITE ${SCRATCH}/uses_the_math.cpp "#include \"vectormath.h\"\nint main() { return 0; }\n")
file(WRITE ${SCRATCH}/plain.cpp "#include <cmath>\nint main() { return 0; }\n")

function(compile source flags result output)
    execute_process(COMMAND ${COMPILER} -std=c++20 -I${SOURCE}/src ${flags} -fsyntax-only
        ${SCRATCH}/${source}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    set(${result} ${status} PARENT_SCOPE)
    set(${output} "${out}" PARENT_SCOPE)
endfunction()

# The refusal names its reason and the way out.
function(expect_refusal flags reason)
    compile(uses_the_math.cpp "${flags}" status output)
    if(status EQUAL 0)
        message(FATAL_ERROR "The math compiled with ${flags}")
    endif()
    if(NOT output MATCHES "${reason}")
        message(FATAL_ERROR "The math did not compile with ${flags}, but the compiler's "
            "message does not say why (${reason}):\n${output}")
    endif()
    message("With ${flags}, the math does not compile, and says why:\n${output}")
endfunction()

if(CASE STREQUAL "fast-math")
    compile(uses_the_math.cpp "${EXACT_FLAGS}" status output)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "The math does not compile with the build's flags (${EXACT_FLAGS}):\n"
            "${output}")
    endif()
    expect_refusal("${EXACT_FLAGS};-ffast-math" "-ffast-math.*build without it")
    expect_refusal("${EXACT_FLAGS};-Ofast" "-ffast-math.*build without it")
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${SCRATCH}/build
        -DCMAKE_CXX_COMPILER=${COMPILER} -DCMAKE_CXX_FLAGS=-ffast-math -DKORVALE_TESTS=OFF
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(status EQUAL 0 OR NOT output MATCHES "cannot be exact.*build without it")
        message(FATAL_ERROR "Configured with -ffast-math (status ${status}):\n${output}")
    endif()
    message("Configured with -ffast-math, CMake stops:\n${output}")
elseif(CASE STREQUAL "x87")
    set(x87 "")
    foreach(flags IN ITEMS "-mfpmath=387" "-m32;-mfpmath=387")
        compile(plain.cpp "${flags}" status output)
        if(status EQUAL 0)
            set(x87 "${flags}")
            break()
        endif()
        string(APPEND tried "${flags}: ${output}")
    endforeach()
    if(NOT x87)
        message("Skipped: ${COMPILER} cannot compile for x87 arithmetic here:\n${tried}")
        return()
    endif()
    expect_refusal("${x87}" "FLT_EVAL_METHOD.*-msse2 -mfpmath=sse")
else()
    message(FATAL_ERROR "CASE must be fast-math or x87")
endif()
file(REMOVE_RECURSE ${SCRATCH})
