# Runs the benchmark once on a small document of its own making, so that a
# change to the jobs or the libraries cannot leave it broken unnoticed. It
# checks that every stage ran and the table came out; the figures themselves
# are for people to read, not for this test to judge.
#   cmake -DBENCH=<dornavy-bench> -DWORK=<scratch folder> -P bench_smoke.cmake

if(NOT BENCH OR NOT WORK)
    message(FATAL_ERROR "usage: cmake -DBENCH=<dornavy-bench> -DWORK=<folder> -P bench_smoke.cmake")
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(sample "${WORK}/sample.pdf")

execute_process(COMMAND "${BENCH}" --make-sample "${sample}" --pages 2
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS "${sample}")
    message(FATAL_ERROR "--make-sample failed (${rc}): ${err}")
endif()

execute_process(COMMAND "${BENCH}" "${sample}" --pages 2 --repeat 1
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}")
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dornavy-bench failed (${rc}): ${err}")
endif()

foreach(line
        "2 pages, 1 repeat"
        "rasterizer job " "floor: MuPDF render" "floor: zimg resize" "floor: JPEG encode"
        "analysis job " "floor: OpenCV detect"
        "export job " "floor: decode/cut/trim/encode"
        "idle process"
        "rasterizer job / sum of floors" "analysis job / floor" "export job / floor")
    string(FIND "${out}" "${line}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the table lacks '${line}'")
    endif()
endforeach()

# A document with crop tasks: the export rows measured real work.
if(out MATCHES " 0 crop tasks")
    message(FATAL_ERROR "the sample gave the export nothing to do")
endif()

# Bad arguments are refused.
execute_process(COMMAND "${BENCH}" "${sample}" --pages 0
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 2)
    message(FATAL_ERROR "--pages 0 gave exit ${rc}, not 2")
endif()

file(REMOVE_RECURSE "${WORK}")
