# The fuzz targets: each is fuzz/<name>.cpp, linked with the libraries that follow it.
set(MTASETUP_FUZZ_TARGETS package_reader package_unpack szdd_expander pe_version archive_log
                           parameter_list)
set(MTASETUP_FUZZ_LIBS_package_reader mtasetup_core)
set(MTASETUP_FUZZ_LIBS_package_unpack mtasetup_core)
set(MTASETUP_FUZZ_LIBS_szdd_expander mtasetup_core)
set(MTASETUP_FUZZ_LIBS_pe_version mtasetup_core)
set(MTASETUP_FUZZ_LIBS_archive_log mtasetup_core)
set(MTASETUP_FUZZ_LIBS_parameter_list mtasetup_core)

# The sources of one target, shared by the fuzzer and the replay driver.
function(mtasetup_fuzz_sources program name)
  target_sources(${program} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/${name}.cpp)
  target_include_directories(${program} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz
                                                ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${program} PRIVATE ${MTASETUP_FUZZ_LIBS_${name}})
endfunction()
