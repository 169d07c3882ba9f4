# The firmware images the program carries (see README.md beside this file). A maker's image placed
# in VELTRA_FIRMWARE_DIR as NAME.hex is embedded byte for byte; every other image is a stand-in
# generated into the build folder. Included by comms/CMakeLists.txt; sets FIRMWARE_IMAGES_SOURCE.

set(VELTRA_FIRMWARE_DIR "${PROJECT_SOURCE_DIR}/resources" CACHE PATH
  "Folder searched for the maker's firmware images, named MAINPIC.hex, KEYPADPIC.hex, ...")
set(FIRMWARE_IMAGE_NAMES MAINPIC KEYPADPIC DATABASEPIC30320 DATABASEPIC31034 DATABASEPIC30050)

add_executable(stand_in_firmware ${CMAKE_CURRENT_LIST_DIR}/StandInFirmware.cpp)
add_executable(embed_firmware_images ${CMAKE_CURRENT_LIST_DIR}/EmbedFirmwareImages.cpp)

# An image dropped into the folder is noticed at the next build without asking for a new configure.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELTRA_FIRMWARE_DIR})

set(standInDir ${CMAKE_CURRENT_BINARY_DIR}/stand_in_images)
set(standInFiles)
set(embedArguments)
set(embeddedFiles)
foreach(name IN LISTS FIRMWARE_IMAGE_NAMES)
  list(APPEND standInFiles ${standInDir}/${name}.hex)
  if(EXISTS ${VELTRA_FIRMWARE_DIR}/${name}.hex)
    message(STATUS "Firmware image ${name}: the maker's, ${VELTRA_FIRMWARE_DIR}/${name}.hex")
    set(file ${VELTRA_FIRMWARE_DIR}/${name}.hex)
  else()
    set(file ${standInDir}/${name}.hex)
  endif()
  list(APPEND embedArguments ${name}=${file})
  list(APPEND embeddedFiles ${file})
endforeach()

add_custom_command(OUTPUT ${standInFiles}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${standInDir}
  COMMAND stand_in_firmware ${standInDir}
  DEPENDS stand_in_firmware
  COMMENT "Generating the stand-in firmware images")

set(FIRMWARE_IMAGES_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/EmbeddedFirmwareImages.cpp)
add_custom_command(OUTPUT ${FIRMWARE_IMAGES_SOURCE}
  COMMAND embed_firmware_images ${FIRMWARE_IMAGES_SOURCE} ${embedArguments}
  DEPENDS embed_firmware_images ${embeddedFiles}
  COMMENT "Embedding the firmware images")
