# fft_bench: the 512-point real FFT pair against FFTW (single precision,
# FFTW_MEASURE plans) and KissFFT's real transform, in the same run.
# Peers: libfftw3-dev (pkg-config fftw3f) and libkissfft-dev (pkg-config
# kissfft-float, headers in /usr/include/kissfft).
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(TUL_FFTW3F QUIET IMPORTED_TARGET fftw3f)
  pkg_check_modules(TUL_KISSFFT QUIET IMPORTED_TARGET kissfft-float)
endif()
if(NOT TUL_FFTW3F_FOUND OR NOT TUL_KISSFFT_FOUND)
  message(STATUS "fft_bench skipped: needs fftw3f and kissfft-float (libfftw3-dev, libkissfft-dev)")
  return()
endif()

add_executable(fft_bench ${CMAKE_CURRENT_LIST_DIR}/fft_bench.cpp)
target_compile_options(fft_bench PRIVATE ${TUL_FP_FLAGS} -Wall -Wextra)
target_link_libraries(fft_bench PRIVATE tul_dsp tul_tables benchmark::benchmark
                      PkgConfig::TUL_FFTW3F PkgConfig::TUL_KISSFFT)
