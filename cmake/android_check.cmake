# Compile check of the device build (GS_ANDROID_CHECK): the whole library built
# as for Android (__ANDROID__), so that its Android backends (src/platform/
# *_android.cpp) are compiled against Debian's packages of the Android log,
# cutils and base libraries and linked with no undefined symbol. Nothing runs
# it: a PC has no logcat, atrace or property service.
find_path(GS_ANDROID_INCLUDE android/log.h PATHS /usr/include/android NO_DEFAULT_PATH REQUIRED)
set(GS_ANDROID_LIB_DIR /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android)
foreach(lib log cutils base)
  find_library(GS_ANDROID_LIB_${lib} ${lib} PATHS ${GS_ANDROID_LIB_DIR} NO_DEFAULT_PATH REQUIRED)
endforeach()

add_library(gs_android_check SHARED ${GS_SOURCES})
set_target_properties(gs_android_check PROPERTIES
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/android_check)
target_compile_definitions(gs_android_check PRIVATE
  __ANDROID__ GS_BUILD_VERSION="${PROJECT_VERSION}" GS_BUILD_ID="${GS_BUILD_ID}")
target_compile_options(gs_android_check PRIVATE -Werror -O0 -g0)  # a compile check: no code to optimise
target_include_directories(gs_android_check PRIVATE
  ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/src ${TINYXML2_INCLUDE})
target_include_directories(gs_android_check SYSTEM PRIVATE ${GS_ANDROID_INCLUDE})
target_link_libraries(gs_android_check PRIVATE ${GS_LINK_LIBS}
  ${GS_ANDROID_LIB_log} ${GS_ANDROID_LIB_cutils} ${GS_ANDROID_LIB_base})
target_link_options(gs_android_check PRIVATE
  -Wl,--version-script=${CMAKE_SOURCE_DIR}/src/exports.map -Wl,--no-undefined)
