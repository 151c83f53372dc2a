# Gets source from Debian's archive, through the mirror that this machine's apt uses but with an apt
# state of its own: it needs no root, and the machine's apt is left as it is.
set(download_dir "${PROJECT_SOURCE_DIR}/build/downloads")
set(source_suite trixie)

# The repositories from which apt gets this machine's own release; then the others, in case that
# goes by an alias such as "stable".
function(find_debian_mirrors result)
  cmake_host_system_information(RESULT release QUERY DISTRIB_VERSION_CODENAME)
  set(query "${APT_GET}" indextargets --no-release-info --format "$(REPO_URI)" "Component: main")
  execute_process(COMMAND ${query} "Release: ${release}" OUTPUT_VARIABLE own)
  execute_process(COMMAND ${query} OUTPUT_VARIABLE all)
  string(REGEX MATCHALL "[^\n]+" mirrors "${own}${all}")
  list(REMOVE_DUPLICATES mirrors)
  set(${result} "${mirrors}" PARENT_SCOPE)
endfunction()

function(download_debian_source package archive)
  set(advice "Put ${archive} into ${download_dir}, or point QUARN_LIBFDT_DIR and "
             "QUARN_XZ_EMBEDDED_DIR at copies of the libraries.")
  find_program(APT_GET apt-get)
  if(NOT APT_GET)
    message(FATAL_ERROR "There is no apt-get to download ${package} with. " ${advice})
  endif()

  set(state "${download_dir}/apt")
  file(MAKE_DIRECTORY "${state}/lists/partial" "${state}/cache" "${state}/none")
  file(WRITE "${state}/apt.conf" "
    Dir::Etc::SourceList \"${state}/sources.list\";
    Dir::Etc::SourceParts \"${state}/none\";
    Dir::State::Lists \"${state}/lists\";
    Dir::State::status \"/dev/null\";
    Dir::Cache \"${state}/cache\";
    Acquire::Retries 3;
#clear APT::Update::Pre-Invoke;
#clear APT::Update::Post-Invoke;
#clear APT::Update::Post-Invoke-Success;
")
  set(apt "${APT_GET}" --quiet --config-file "${state}/apt.conf")

  message(STATUS "Downloading ${archive}")
  set(log "apt is configured with no Debian mirror.")
  find_debian_mirrors(mirrors)
  foreach(mirror IN LISTS mirrors)
    file(WRITE "${state}/sources.list" "deb-src ${mirror} ${source_suite} main\n")
    execute_process(COMMAND ${apt} update OUTPUT_VARIABLE update_log ERROR_VARIABLE update_log)
    execute_process(COMMAND ${apt} source --download-only --tar-only --only-source ${package}
                    WORKING_DIRECTORY "${state}" OUTPUT_VARIABLE log ERROR_VARIABLE log
                    RESULT_VARIABLE failed)
    if(NOT failed AND EXISTS "${state}/${archive}")
      file(RENAME "${state}/${archive}" "${download_dir}/${archive}")
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${update_log}${log}\nCould not download ${archive}. " ${advice})
endfunction()

# unpack_debian_source(<result> PACKAGE <name> ARCHIVE <file> SHA256 <hash>
#                      DIRECTORY <in the archive> FILES <pattern>...)
# Unpacks only those files, and sets <result> to the directory that holds them.
function(unpack_debian_source result)
  cmake_parse_arguments(PARSE_ARGV 1 source "" "PACKAGE;ARCHIVE;SHA256;DIRECTORY" FILES)
  set(archive "${download_dir}/${source_ARCHIVE}")

  file(LOCK "${download_dir}" DIRECTORY GUARD FUNCTION)  # every build tree shares it
  if(NOT EXISTS "${archive}")
    download_debian_source(${source_PACKAGE} ${source_ARCHIVE})
  endif()
  file(SHA256 "${archive}" actual)
  if(NOT actual STREQUAL source_SHA256)
    message(FATAL_ERROR "${archive} has the SHA-256 ${actual}, not ${source_SHA256}. "
                        "Delete it to download it again.")
  endif()

  # The files keep the archive's dates, so unpacking them again rebuilds nothing.
  list(TRANSFORM source_FILES PREPEND "${source_DIRECTORY}/")
  file(ARCHIVE_EXTRACT INPUT "${archive}" DESTINATION "${PROJECT_BINARY_DIR}/dependencies"
       PATTERNS ${source_FILES})
  set(${result} "${PROJECT_BINARY_DIR}/dependencies/${source_DIRECTORY}" PARENT_SCOPE)
endfunction()
