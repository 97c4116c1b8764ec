# pipeline_bench: the whole library (push + process per 256-frame block, both
# channels, through the shared library's entry points) on the bundled
# recording data/sample/scene.wav, against single-microphone noise
# suppressors on its channel A, in the same run:
#   SpeexDSP's preprocessor, denoise only, suppression down to -30 dB
#   (libspeexdsp-dev, pkg-config speexdsp);
#   WebRTC audio processing's noise suppression, level very high, every other
#   component off (libwebrtc-audio-processing-dev, pkg-config
#   webrtc-audio-processing, headers in /usr/include/webrtc_audio_processing);
# and FFTW doing the pipeline's transforms, the floor of its cost
# (libfftw3-dev, pkg-config fftw3f).
# A peer that is missing is left out of the run (with a message here).
#
# The stage benchmarks (stage/...) run the library's stages one by one from
# its static libraries, with the inputs each stage had block by block.
#
# pipeline_once: the driver of bench/count_instructions.sh (instructions per
# block under callgrind); public API only, no peer.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(TUL_SPEEXDSP QUIET IMPORTED_TARGET speexdsp)
  pkg_check_modules(TUL_WEBRTC_APM QUIET IMPORTED_TARGET webrtc-audio-processing)
  pkg_check_modules(TUL_FFTW3F QUIET IMPORTED_TARGET fftw3f)
endif()

add_executable(pipeline_once ${CMAKE_CURRENT_LIST_DIR}/pipeline_once.cpp)
target_compile_options(pipeline_once PRIVATE ${TUL_FP_FLAGS} -Wall -Wextra)
target_include_directories(pipeline_once PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(pipeline_once PRIVATE TUL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(pipeline_once PRIVATE tul)
target_link_options(pipeline_once PRIVATE -Wl,-z,now)  # no lazy binding inside the counted calls

# speex_once: the SpeexDSP peer's driver of the instruction counts
# (bench/count_instructions.sh here, bench/count_instructions_arm.sh on the
# ARM target), where the peer is installed.
if(TUL_SPEEXDSP_FOUND)
  add_executable(speex_once ${CMAKE_CURRENT_LIST_DIR}/speex_once.cpp)
  target_compile_options(speex_once PRIVATE -Wall -Wextra)
  target_include_directories(speex_once PRIVATE ${CMAKE_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tools/speexdsp_peer)
  target_compile_definitions(speex_once PRIVATE TUL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(speex_once PRIVATE PkgConfig::TUL_SPEEXDSP)
endif()

# The counting allocator (counting_allocator.cpp) replaces the process's
# allocation functions: it is linked into this program alone.
add_executable(pipeline_bench ${CMAKE_CURRENT_LIST_DIR}/pipeline_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/counting_allocator.cpp)
target_compile_options(pipeline_bench PRIVATE ${TUL_FP_FLAGS} -Wall -Wextra)
target_include_directories(pipeline_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(pipeline_bench PRIVATE TUL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# The entry points come from the shared library (listed first); the stage
# benchmarks call the stage functions, which only the static libraries export.
target_link_libraries(pipeline_bench PRIVATE tul tul_static benchmark::benchmark)
if(TUL_SPEEXDSP_FOUND)
  target_compile_definitions(pipeline_bench PRIVATE TUL_BENCH_HAVE_SPEEXDSP)
  target_link_libraries(pipeline_bench PRIVATE PkgConfig::TUL_SPEEXDSP)
  # The peer's setting (header only), shared with the evaluation.
  target_include_directories(pipeline_bench PRIVATE ${PROJECT_SOURCE_DIR}/tools/speexdsp_peer)
else()
  message(STATUS "pipeline_bench: speexdsp not found (libspeexdsp-dev), its SpeexDSP peer skipped")
endif()
if(TUL_WEBRTC_APM_FOUND)
  target_compile_definitions(pipeline_bench PRIVATE TUL_BENCH_HAVE_WEBRTC_APM)
  target_link_libraries(pipeline_bench PRIVATE PkgConfig::TUL_WEBRTC_APM)
  # The peer's setting, shared with the evaluation (header only).
  target_include_directories(pipeline_bench PRIVATE ${PROJECT_SOURCE_DIR}/tools/webrtc_peer)
else()
  message(STATUS "pipeline_bench: webrtc-audio-processing not found (libwebrtc-audio-processing-dev), "
                 "its WebRTC peer skipped")
endif()
if(TUL_FFTW3F_FOUND)
  target_compile_definitions(pipeline_bench PRIVATE TUL_BENCH_HAVE_FFTW)
  target_link_libraries(pipeline_bench PRIVATE PkgConfig::TUL_FFTW3F)
else()
  message(STATUS "pipeline_bench: fftw3f not found (libfftw3-dev), its FFT floor skipped")
endif()
