# The command-line contract of every tool, checked by one test (tools.cli)
# that walks this table. Each tool gets, without being listed:
#   --help              usage on standard output, nothing on standard error, status 0
#   --version           one line "NAME VERSION..." on standard output, status 0
#   --no-such-option    status 2, the option named on standard error
# and then its own rows:
#   REJECT <text>... ARGS <arg>...      status 2; each text appears on standard
#                                       error (a bad value: the option and the value)
#   UNWRITABLE <arg>...                 an output under a directory that does not
#                                       exist (@OUT@ in the arguments): status 2,
#                                       the path named, nothing on standard output
#                                       and no other output of the row written
#                                       (the check comes before the work)
# A tool is one gs_cli_tool(NAME COMMAND <command>... <rows>) call.
set(GS_CLI_TABLE "")

function(gs_cli_tool name)
  set(kind "")
  set(command "")
  set(shown "")
  set(args "")
  set(lines "${name}\ttool\t")
  foreach(token ${ARGN} END)
    if(token STREQUAL "COMMAND" OR token STREQUAL "REJECT" OR token STREQUAL "UNWRITABLE" OR token STREQUAL "END")
      if(kind STREQUAL "COMMAND")
        string(REPLACE ";" "|" command "${command}")
        set(lines "${name}\ttool\t${command}\t\t\n")
      elseif(kind STREQUAL "REJECT" OR kind STREQUAL "UNWRITABLE")
        string(REPLACE ";" "|" a "${args}")
        string(REPLACE ";" "|" s "${shown}")
        string(TOLOWER ${kind} k)
        set(lines "${lines}${name}\t${k}\t${command}\t${a}\t${s}\n")
      endif()
      set(kind ${token})
      set(shown "")
      set(args "")
      set(in_args FALSE)
      if(kind STREQUAL "UNWRITABLE")
        set(in_args TRUE)
      endif()
    elseif(kind STREQUAL "COMMAND")
      list(APPEND command "${token}")
    elseif(kind STREQUAL "REJECT" AND NOT in_args AND token STREQUAL "ARGS")
      set(in_args TRUE)
    elseif(in_args)
      list(APPEND args "${token}")
    else()
      list(APPEND shown "${token}")
    endif()
  endforeach()
  set(GS_CLI_TABLE "${GS_CLI_TABLE}${lines}" PARENT_SCOPE)
endfunction()

gs_cli_tool(policy_table COMMAND $<TARGET_FILE:policy_table>
  REJECT "--domains" "0" ARGS check --domains 0 ${GS_FREQ_INFO_BIN}
  REJECT "--domains" "three" ARGS check --domains three ${GS_FREQ_INFO_BIN}
  REJECT "subcommand" ARGS
  UNWRITABLE build ${CMAKE_SOURCE_DIR}/config/freq_info.txt @OUT@)
gs_cli_tool(dump_viewer COMMAND $<TARGET_FILE:dump_viewer>
  REJECT "--fps" "0" ARGS --fps 0 dump.csv
  REJECT "--fps" "1001" ARGS --fps 1001 dump.csv
  REJECT "DUMP.csv" ARGS --no-plot
  UNWRITABLE --png @OUT@ no-such-dump.csv)
if(TARGET policy_trainer)
  gs_cli_tool(policy_trainer COMMAND $<TARGET_FILE:policy_trainer>
    REJECT "--fps" "0" ARGS --out t.bin --fps 60,0
    REJECT "--scenarios" "no_such_game" ARGS --out t.bin --scenarios steady,no_such_game
    REJECT "--scenarios" "racing is a held-out game" ARGS --out t.bin --scenarios steady,racing
    REJECT "--scenario-file" "no-such.scenario" ARGS --out t.bin --scenario-file no-such.scenario
    REJECT "--scenario-file" "racing is a held-out game" ARGS --out t.bin
      --scenario-file ${CMAKE_SOURCE_DIR}/sim/games/scenarios/racing.scenario
    REJECT "--gap-steps" "256" ARGS --out t.bin --gap-steps 0,256
    REJECT "--out" ARGS --fps 60
    UNWRITABLE --out @OUT@
    UNWRITABLE --out t.bin --text t.txt --samples @OUT@)
endif()
gs_cli_tool(phone_sim COMMAND $<TARGET_FILE:phone_sim>
  REJECT "--fps" "0" ARGS --fps 0
  REJECT "--jobs" "0" ARGS --jobs 0
  REJECT "--seeds" "5-3" ARGS --seeds 5-3
  REJECT "--phone" "nosuch" ARGS --phone nosuch
  REJECT "--tunable" "E_IDX_NO_SUCH=1" ARGS --tunable E_IDX_NO_SUCH=1
  REJECT "--tunable" "E_IDX_GPU_AI_ENABLE=2" "outside 0 to 1" ARGS --tunable E_IDX_GPU_AI_ENABLE=2
  REJECT "--tunable" "50=x" ARGS --tunable 50=x
  REJECT "--keep" "README.md/keep" ARGS --keep ${CMAKE_SOURCE_DIR}/README.md/keep
  UNWRITABLE --csv @OUT@
  UNWRITABLE --keep keep --plot plots --json @OUT@
  UNWRITABLE --keep keep --csv frames.csv --json @OUT@)
gs_cli_tool(host_demo COMMAND $<TARGET_FILE:host_demo>)
# The replay driver every fuzz target shares; one of them stands for all.
if(GS_BUILD_TESTS AND NOT GS_FUZZ)
  gs_cli_tool(fuzz_replay_tlv_parser COMMAND $<TARGET_FILE:fuzz_replay_tlv_parser>
    REJECT "INPUT" ARGS)
endif()
if(GS_BUILD_BENCH)
  gs_cli_tool(gs_frame_bench COMMAND $<TARGET_FILE:gs_frame_bench>
    REJECT "--benchmark_no_such_flag" ARGS --benchmark_no_such_flag=1)
endif()
gs_cli_tool(tunables_doc COMMAND $<TARGET_FILE:tunables_doc>
  REJECT "--source" "no-such-dir" ARGS --source no-such-dir
  UNWRITABLE --source ${CMAKE_SOURCE_DIR}/src --out @OUT@)
gs_cli_tool(fuzz COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fuzz
  REJECT "-t" "abc" ARGS -t abc
  REJECT "-j" "0" ARGS -j 0
  REJECT "tlv_parsr" ARGS tlv_parsr)

if(GS_BUILD_TESTS)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/cli_contract_table.txt CONTENT "${GS_CLI_TABLE}")
  add_test(NAME tools.cli
    COMMAND ${CMAKE_COMMAND}
      -DTABLE=${CMAKE_BINARY_DIR}/cli_contract_table.txt
      -DWORK=${CMAKE_BINARY_DIR}/cli_contract
      -P ${CMAKE_SOURCE_DIR}/tools/cli_contract_test.cmake)
  set_tests_properties(tools.cli PROPERTIES TIMEOUT 120)
endif()
