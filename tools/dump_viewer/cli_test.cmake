# Drives the built viewer on small dumps of every layout, on files that are
# not dumps, and with and without gnuplot.
include(${CMAKE_CURRENT_LIST_DIR}/../cli_test_common.cmake)
find_program(GNUPLOT gnuplot)

function(expect_png path)
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "no plot at ${path}")
  endif()
  file(READ ${path} head LIMIT 8 HEX)
  if(NOT head STREQUAL "89504e470d0a1a0a")
    message(FATAL_ERROR "${path} is not a PNG")
  endif()
endfunction()

set(PROFILING_HEAD "timestamp(ns),frame interval(us),running time(us),pred running time(us),waiting time(us),limit freq cpu cluster0,limit freq cpu cluster1,limit freq cpu cluster2,limit freq gpu,soc temp, board temp,gpu power,clusert0 power,cluster1 power,cluster2 power,target fps,fps,margin(us),allowed time(us),cpu domain,boost cpu domain,profile index,boost profile index,cpu freq,ddr freq,boost cpu freq,bandwidth,last pred bandwidth,ddr memlatency,boost ddr freq,real ddr freq,gpu choose,gpu boosted count,gpu top freq,gpu runtime(us),boost runtime(us),gpu top cycles,signaled seqno,boost seqno,boosted count,key thread count,binded thread count,renderTid,TrackTid,PredError,inst,last pred inst,para delta inst")
set(DUMP_ONLY_HEAD "timestamp(ns),frame interval(us),bandwidth,running time(us),waiting time(us),limit freq cpu cluster0,limit freq cpu cluster1,limit freq cpu cluster2,limit freq gpu,soc temp,board temp,gpu power,clusert0 power,cluster1 power,cluster2 power,real ddr freq,ddr memlatency")
set(RL_HEAD "targetFps,rlfps,frameLenUs,rtUtil,mainUtil,htUtil,goldUtil,primeUtil,goldMaxUtil,primeMaxUtil,goldFreq,primeFreq,goldFmax,primeFmax")

# A profiled run of four frames: one long, two boosted; margins 1000..-500.
# CPU and DDR frequencies are in kHz, the GPU's in MHz (0: none chosen).
function(profiling_row out t len fps margin freq boosted gpu)
  set(${out} "${t},${len},9000,0,1000,1100000,2200000,2841600,0,0,0,0,0,0,0,60,${fps},${margin},15000,1,2,3,4,${freq},2092000,2841600,500,400,300,3196000,0,0,0,${gpu},0,0,0,0,-1,${boosted},2,0,3001,3001,-9.000000,1000,2000,1.000000" PARENT_SCOPE)
endfunction()
profiling_row(r1 1000000 16667 600 1000 1804800 0 400)
profiling_row(r2 1016667 16667 600 2000 1804800 1 400)
profiling_row(r3 1050001 33334 450 1500 2400000 0 848)
profiling_row(r4 1066668 16667 520 -500 1804800 2 0)
file(WRITE ${WORK}/profiling.csv "${PROFILING_HEAD}\n${r1}\n${r2}\n${r3}\n${r4}\n1,2,3\n")
run(0 ${TOOL} --no-plot ${WORK}/profiling.csv)
expect("${OUT}"
  "frame dump, profiling layout, 1 PMU event\n"
  "frames: 4 over 0.07 s"
  "fps: mean 54.2, min 45.0, max 60.0 \\(target 60\\)"
  "frame length \\(us\\): mean 20834, median 16667, p95 33334, max 33334; over the period: 1 \\(25.0%\\)"
  "margin \\(us\\): mean 1000, min -500, max 2000"
  "boosted frames: 2"
  "chosen cpu freq +1953.6 +1804.8 +2400.0 +1804.8"
  "gpu top freq +549.3 +400.0 +848.0 +400.0"
  "domain 2 current +2841.6"
  "rows skipped \\(wrong number of cells\\): 1")

# A GPU frequency that is never set is not listed.
profiling_row(n1 1000000 16667 600 1000 1804800 0 0)
profiling_row(n2 1016667 16667 600 1000 1804800 0 -1)
file(WRITE ${WORK}/no_gpu.csv "${PROFILING_HEAD}\n${n1}\n${n2}\n")
run(0 ${TOOL} --no-plot ${WORK}/no_gpu.csv)
expect("${OUT}" "chosen cpu freq +1804.8")
if(OUT MATCHES "gpu top freq")
  message(FATAL_ERROR "a frequency that is never set is not listed:\n${OUT}")
endif()

# Dump-only: the rate comes from the lengths; the target only from --fps.
file(WRITE ${WORK}/dump_only.csv "${DUMP_ONLY_HEAD}\n0,-5,0,0,0,1000000,0,0,0,0,0,0,0,0,0,0,0\n20000,20000,0,0,0,1000000,0,0,0,0,0,0,0,0,0,0,0\n40000,20000,0,0,0,1200000,0,0,0,0,0,0,0,0,0,0,0\n")
run(0 ${TOOL} --no-plot ${WORK}/dump_only.csv)
expect("${OUT}"
  "frame dump, dump-only layout, 0 PMU events"
  "fps: mean 50.0, min 50.0, max 50.0 \\(target not known\\)"
  "frame length \\(us\\): mean 20000, median 20000, p95 20000, max 20000\n"
  "domain 0 current +1066.7 +1000.0 +1200.0 +1000.0")
run(0 ${TOOL} --no-plot --fps 60 ${WORK}/dump_only.csv)
expect("${OUT}" "over the period: 2 \\(100.0%\\)")

# RL dump: no time stamps, the time is the sum of the lengths; -1 is no choice.
file(WRITE ${WORK}/rl.csv "${RL_HEAD}\n60,0,16667,10,5,20,300,200,500,400,-1,-1,2016000,3187200\n60,598,16800,10,5,20,300,200,500,400,1804800,2400000,2016000,3187200\n")
run(0 ${TOOL} --no-plot ${WORK}/rl.csv)
expect("${OUT}"
  "RL dump\n"
  "frames: 2 over 0.02 s"
  "fps: mean 29.9, min 0.0, max 59.8 \\(target 60\\)"
  "gold chosen +1804.8 +1804.8 +1804.8 +1804.8"
  "prime max +3187.2")

# The simulator's frames (phone_sim --csv): one play shown, the first or the
# one --play names; every state column holds kHz, the GPU's too.
set(SIM_HEAD "scenario,target_fps,policy,frame,present_ms,duration_ms,interval_ms,janky,little_khz,middle_khz,big_khz,gpu_khz,ddr_khz,render_domain,logic_domain,energy_uj,seed")
file(WRITE ${WORK}/frames.csv "${SIM_HEAD}
steady,60,library,0,16.667,10.000,16.667,0,1000000,2000000,3000000,848000,2092000,2,0,900.0,1
steady,60,library,1,41.667,25.000,25.000,1,1200000,2000000,3000000,400000,2092000,2,0,1900.0,1
steady,60,oracle,0,16.667,8.000,16.667,0,500000,700000,800000,150000,547000,1,0,500.0,1
steady,60,oracle,1,33.333,8.000,16.667,0,500000,700000,800000,150000,547000,1,0,500.0,1
steady,60,oracle,2,50.000,8.000,16.667,0,500000,700000,800000,150000,547000,1,0,500.0,1
")
run(0 ${TOOL} --no-plot ${WORK}/frames.csv)
expect("${OUT}"
  "simulator frames, steady @ 60 fps, seed 1: library\n"
  "frames: 2 over 0.03 s"
  "over the period: 1 \\(50.0%\\)"
  "janky frames: 1"
  "little +1100.0 +1000.0 +1200.0"
  "gpu +624.0 +400.0 +848.0"
  "plays in the file: 2")
run(0 ${TOOL} --no-plot --play ": oracle" ${WORK}/frames.csv)
expect("${OUT}" "steady @ 60 fps, seed 1: oracle\n" "frames: 3 over" "janky frames: 0" "gpu +150.0 +150.0 +150.0")
run(2 ${TOOL} --no-plot --play "menu @" ${WORK}/frames.csv)
expect("${ERR}" "--play menu @: no play of .*frames.csv holds it")

# Not dumps, and bad options.
file(WRITE ${WORK}/other.csv "a,b,c\n1,2,3\n")
run(1 ${TOOL} ${WORK}/other.csv)
expect("${ERR}" "not the header of a frame dump, an RL dump or the simulator.s frames")
file(WRITE ${WORK}/empty.csv "")
run(1 ${TOOL} ${WORK}/empty.csv)
run(1 ${TOOL} ${WORK}/missing.csv)
run(2 ${TOOL})
run(2 ${TOOL} --fps 0 ${WORK}/rl.csv)
run(2 ${TOOL} --bogus ${WORK}/rl.csv)

# Without gnuplot the summary is still printed.
run(3 ${TOOL} --gnuplot ${WORK}/no-gnuplot ${WORK}/rl.csv)
expect("${OUT}" "RL dump")
expect("${ERR}" "gnuplot not found: no plot")

if(GNUPLOT)
  run(0 ${TOOL} --gnuplot ${GNUPLOT} ${WORK}/profiling.csv)
  expect_png(${WORK}/profiling.png)
  run(0 ${TOOL} --gnuplot ${GNUPLOT} --png ${WORK}/rl_plot.png ${WORK}/rl.csv)
  expect_png(${WORK}/rl_plot.png)
  run(0 ${TOOL} --gnuplot ${GNUPLOT} --play oracle ${WORK}/frames.csv)
  expect_png(${WORK}/frames.png)
  # A quote in the name must not end the plot's title early.
  file(WRITE "${WORK}/it's.csv" "${DUMP_ONLY_HEAD}\n0,16667,0,0,0,1000000,0,0,0,0,0,0,0,0,0,0,0\n16667,16667,0,0,0,1000000,0,0,0,0,0,0,0,0,0,0,0\n")
  run(0 ${TOOL} --gnuplot ${GNUPLOT} "${WORK}/it's.csv")
  expect_png("${WORK}/it's.png")
else()
  message(STATUS "gnuplot not found: the plots are not checked")
endif()
