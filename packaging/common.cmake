# What every packing script shares: the time stamp, the packages' common
# facts, the tarball packer, and the staged install a package is packed from.
#   include(../common.cmake) in a script run with -DSRC=SOURCE_DIR
#       -DBUILD=BUILD_DIR -DNAME=... -DVERSION=... -DSUMMARY=...
#       [-DSNAPSHOT=...], which sets KIND and OUTPUT first
# KIND names the artefact in messages (deb, rpm, ...); OUTPUT is its path,
# where <version> stands for the version the package carries (below).
# SNAPSHOT, set for a build between releases, is the last release's version.
# MULTI_CONFIG tells whether the generator is a multi-configuration one. A
# script that packs the built Linux program is also run with -DCONFIG=...
# -DPROGRAM=... -DREADELF=... -DSTRIP=... and calls st_tested_program();
# zip's, run with -DCONFIG=... -DPROGRAM=..., calls st_packaged_config().
# UNAVAILABLE, where configuring sets it, says why no tool can make this
# artefact here, and stops the script. Before it stages or packs anything,
# the script looks for every tool its target runs (st_tools_KIND in
# tools.cmake, and those that a dynamic st needs as soon as it is known to be
# dynamic), and it runs each by the path found then (st_tool_TOOL).
# The script packs into OUTPUT.part, afresh, once nothing can refuse it any
# more, checks it where the target has a check, and renames it to OUTPUT
# once it is whole and checked (st_pack, st_publish): a refused, failed or
# interrupted run leaves no file under OUTPUT's name and removes nothing
# that the target did not write. A record in the build folder names what the
# target wrote: the next run removes the .part that an interrupted run left,
# and a new file in place replaces the one written last, where their names
# differ (another version); no other file is the target's to remove.
set(st_packaging ${CMAKE_CURRENT_LIST_DIR})
include(${st_packaging}/tools.cmake)

# st_literal(VAR TEXT): TEXT, for a glob, with the characters that a glob
# takes as a pattern ([, ], *, ?) standing for themselves: a build folder's
# path may hold them.
function(st_literal var text)
    string(REGEX REPLACE "([][*?])" "[\\1]" text "${text}")
    set(${var} "${text}" PARENT_SCOPE)
endfunction()

set(maintainer "st developers <st@example.org>") # a stand-in: there is no maintainer yet
# Outside Debian the package is st-pelun: INSTALL.md, "Why the package is
# called st-pelun", tells why.
set(package ${NAME}-pelun)
# No licence has been granted (packaging/copyright says so): SPDX has no
# identifier for that, and a LicenseRef names the text shipped beside it.
set(license LicenseRef-st-no-licence)
# The package's one-line summary is project(DESCRIPTION), passed as SUMMARY;
# the longer description, a few plain paragraphs, is kept here.
file(READ ${st_packaging}/description description)
string(STRIP "${description}" description)
file(READ ${st_packaging}/copyright copyright)
string(STRIP "${copyright}" copyright)

# st_tools(TOOL...): stops, naming each TOOL that is not in the PATH and its
# package (tools.cmake), unless all are there. Sets st_tool_TOOL to each
# one's path, by which it is run.
function(st_tools)
    st_missing(missing ${ARGN})
    if(missing_tools)
        message(FATAL_ERROR "${KIND}: ${missing_tools} ${missing_are} not installed (${missing_packages})")
    endif()
    foreach(tool IN LISTS ARGN)
        set(st_tool_${tool} ${missing_path_${tool}} PARENT_SCOPE)
    endforeach()
endfunction()

# st_binutil(TOOL PATH): stops unless the compiler's TOOL is at PATH, where
# configuring found it: it may have gone since; else as st_tools.
function(st_binutil tool path)
    if(NOT path OR path MATCHES "-NOTFOUND$")
        st_tools(${tool})
    elseif(NOT EXISTS "${path}")
        message(FATAL_ERROR "${KIND}: the compiler's ${tool}, ${path}, is not installed")
    else()
        set(st_tool_${tool} "${path}")
    endif()
    set(st_tool_${tool} "${st_tool_${tool}}" PARENT_SCOPE)
endfunction()

# st_glob(VAR DIR DIRECTORIES): what DIR holds, at any depth, each named
# relative to DIR, in byte order: its files, and where DIRECTORIES is true its
# folders too. The characters that a glob takes as a pattern ([, ], *, ?)
# stand for themselves in DIR, a build folder's path among them.
function(st_glob var dir directories)
    st_literal(pattern "${dir}")
    file(GLOB_RECURSE found LIST_DIRECTORIES ${directories} RELATIVE ${dir} ${pattern}/*)
    list(SORT found)
    set(${var} ${found} PARENT_SCOPE)
endfunction()

# The record, in the build folder's packaging/ (which reconfiguring, cmake
# --fresh and another build type leave as it is): the plain names of the
# files that this target wrote beside OUTPUT, one a line.
set(st_record ${BUILD}/packaging/st-${KIND}-wrote)
get_filename_component(st_output_dir ${OUTPUT} DIRECTORY)

# st_forget(WHICH NEW): removes each file that the record names, and that
# WHICH (a regular expression) matches, but NEW; the record then names the
# others and NEW.
function(st_forget which new)
    set(names "")
    if(EXISTS ${st_record})
        file(STRINGS ${st_record} names REGEX "^[^/]+$")
    endif()
    set(kept ${new})
    foreach(name IN LISTS names)
        if(NOT name MATCHES "${which}")
            list(APPEND kept ${name})
        elseif(NOT name STREQUAL new AND NOT IS_DIRECTORY ${st_output_dir}/${name})
            file(REMOVE ${st_output_dir}/${name})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES kept)
    list(JOIN kept "\n" kept)
    file(WRITE ${st_record} "${kept}\n")
endfunction()

# st_fail(WHY): stops, saying WHY, and leaves no OUTPUT.part.
function(st_fail why)
    file(REMOVE ${OUTPUT}.part)
    message(FATAL_ERROR "${KIND}: ${why}")
endfunction()

# st_pack(WHAT ARGS...): packs OUTPUT.part afresh, where execute_process(ARGS)
# writes it: a command, or a pipeline, that WHAT names in a failure's
# message, after what the commands said themselves. The .part that an
# interrupted run left goes first (zip would add to it), and the record
# names this one until it is published: the next run removes it, should
# this one be cut short. Then the target's check, where it has one
# (-DCHECK=ON: FORMAT/check.cmake, which reads OUTPUT.part), and
# st_publish. rpm, whose rpmbuild names its own file, moves that to
# OUTPUT.part and publishes it.
function(st_pack what)
    file(REMOVE ${OUTPUT}.part)
    get_filename_component(part ${OUTPUT}.part NAME)
    st_forget("[.]part$" ${part})
    execute_process(${ARGN} RESULTS_VARIABLE rcs)
    if(NOT rcs MATCHES "^0(;0)*$")
        st_fail("${what} failed (${rcs})")
    endif()
    if(CHECK)
        include(${st_packaging}/${KIND}/check.cmake)
    endif()
    st_publish()
endfunction()

# st_publish(): OUTPUT.part, now whole, becomes OUTPUT. Then every other file
# the record names is removed: the file this target wrote last, where that is
# another name (a snapshot's or an older release's, which would be left
# behind as if new), and a .part that an interrupted run left.
function(st_publish)
    file(RENAME ${OUTPUT}.part ${OUTPUT})
    get_filename_component(name ${OUTPUT} NAME)
    st_forget(. ${name})
    message(STATUS "${KIND}: ${OUTPUT}")
endfunction()

# st_checkout: whether SRC is a git checkout of st itself (a tarball unpacked
# inside another checkout is not, and must not take that one's history).
if(EXISTS ${SRC}/.git)
    set(st_checkout TRUE)
else()
    set(st_checkout FALSE)
endif()

# What stops the target whatever tools are installed, then each tool it runs
# that is missing, before it stages or packs anything.
if(UNAVAILABLE)
    message(FATAL_ERROR "${KIND}: ${UNAVAILABLE}")
elseif(KIND STREQUAL "dist" AND NOT st_checkout)
    message(FATAL_ERROR "dist: ${SRC} is not a git checkout of st: the tarball lists the files git tracks")
elseif(KIND STREQUAL "deb")
    st_not_debian(why "${LIBC}")
    if(why)
        message(FATAL_ERROR "deb: ${why}")
    endif()
endif()
st_tools(${st_tools_${KIND}})

# st_git_failed(COMMAND STATUS STDERR HINT...): git could not read the checkout,
# another user's say. The build stops with git's own reason: going on would
# give other bytes, or other files, without a word. git's ownership check
# stays in force: it keeps another user's git configuration from running.
function(st_git_failed command status stderr)
    # git's lines, each indented as a quote, without its blank lines.
    string(REGEX REPLACE "[ \t\r]*\n[ \t\r\n]*" "\n  " stderr "${stderr}")
    string(STRIP "${stderr}" stderr)
    st_shell_word(src "${SRC}")
    message(FATAL_ERROR
        "${SRC} is a git checkout, and `${command}` failed there (exit status ${status}):\n"
        "  ${stderr}\n"
        ${ARGN} "If you trust the checkout's owner, mark it safe in your own git "
        "configuration (git config --global --add safe.directory ${src}), or "
        "build as the user who owns it.")
endfunction()

# st_epoch, the time stamp of every artefact, in seconds since 1970:
# SOURCE_DATE_EPOCH when the environment sets it, else the time of the last
# commit, else (an unpacked source tarball) the time stamp of its
# CMakeLists.txt, which, as every file in it, carries the tarball's own. It
# is exported for the tools that read it themselves.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(st_epoch $ENV{SOURCE_DATE_EPOCH})
elseif(st_checkout)
    # A date is a way on for the packages, not for the source tarball, which
    # lists the files git tracks.
    if(KIND STREQUAL "dist")
        set(git_package "Debian package git")
        set(git_hint "The source tarball holds the files git tracks. ")
    else()
        set(git_package "Debian package git, or set SOURCE_DATE_EPOCH to the last commit's time")
        string(CONCAT git_hint "The release is dated by its last commit: set SOURCE_DATE_EPOCH to "
            "that commit's time (git log -1 --format=%ct, run by the checkout's owner). ")
    endif()
    if(NOT st_tool_git)
        st_missing(missing git)
        if(missing_tools)
            message(FATAL_ERROR "${KIND}: git is not installed (${git_package})")
        endif()
        set(st_tool_git ${missing_path_git})
    endif()
    execute_process(COMMAND ${st_tool_git} -C ${SRC} log -1 --format=%ct
        OUTPUT_VARIABLE st_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        st_git_failed("git log" "${rc}" "${err}" "${git_hint}")
    endif()
else()
    file(TIMESTAMP ${SRC}/CMakeLists.txt st_epoch "%s" UTC)
endif()
if(NOT st_epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: '${st_epoch}'")
endif()
set(ENV{SOURCE_DATE_EPOCH} ${st_epoch})

# The version the package carries, VERSION from here on: a release's own. A
# snapshot, built between releases, carries one after the last release's
# (SNAPSHOT) and before the next one's, by its family's own comparison,
# written as that family writes a snapshot, with the time of the last commit:
#   rpm       1.0.0^20261213.224820     Fedora's snapshots
#   archpkg   1.0.0.r20261213.224820    Arch's packages built from git
#   the rest  1.0.0+git20261213.224820  Debian's snapshots; the names of
#                                       the tarballs and the zip
# changes is what a package's changelog says of it.
set(changes "Release ${VERSION}")
if(NOT "${SNAPSHOT}" STREQUAL "")
    string(TIMESTAMP stamp "%Y%m%d.%H%M%S" UTC)
    set(changes "A snapshot")
    if(KIND STREQUAL "rpm")
        set(VERSION "${SNAPSHOT}^${stamp}")
    elseif(KIND STREQUAL "archpkg")
        set(VERSION "${SNAPSHOT}.r${stamp}")
    else()
        set(VERSION "${SNAPSHOT}+git${stamp}")
    endif()
endif()
string(REPLACE "<version>" "${VERSION}" OUTPUT "${OUTPUT}")

# What the packing tools take from the environment, as their manual pages
# list it, would change the bytes, or where they go: GNU tar writes the
# archive to TAPE when given no --file. Each is cleared, for the tools run
# here and those they run in turn (dpkg-deb runs GNU tar).
#   GNU tar     TAR_OPTIONS TAPE POSIXLY_CORRECT PRISTINE_TAR_COMPAT
#   gzip        GZIP
#   bsdtar      TAR_WRITER_OPTIONS TAR_READER_OPTIONS TAPE
#   zstd        ZSTD_CLEVEL ZSTD_NBTHREADS
#   zip         ZIPOPT ZIP
#   dpkg-deb    DPKG_DEB_COMPRESSOR_TYPE DPKG_DEB_COMPRESSOR_LEVEL DPKG_DEB_THREADS_MAX
#   rpmbuild    RPM_CONFIGDIR (where rpm reads its own macros)
# Locale, time zone and HOME are set where a tool reads them.
foreach(var TAR_OPTIONS TAPE POSIXLY_CORRECT PRISTINE_TAR_COMPAT GZIP
        TAR_WRITER_OPTIONS TAR_READER_OPTIONS ZSTD_CLEVEL ZSTD_NBTHREADS ZIPOPT ZIP
        DPKG_DEB_COMPRESSOR_TYPE DPKG_DEB_COMPRESSOR_LEVEL DPKG_DEB_THREADS_MAX
        RPM_CONFIGDIR)
    unset(ENV{${var}})
endforeach()

# st_tar_gz(TAR-OPTIONS...): GNU tar with root as owner, then gzip without a
# name or time stamp, packed as st_pack packs.
function(st_tar_gz)
    st_pack("tar | gzip"
        COMMAND ${st_tool_tar} --create --file=- --format=gnu --owner=0 --group=0 --numeric-owner ${ARGN}
        COMMAND ${st_tool_gzip} -9n
        OUTPUT_FILE ${OUTPUT}.part)
endfunction()

# st_packaged_config(): stops unless CONFIG is a configuration that is
# packaged: an optimised one, whose program is packaged as it was tested.
function(st_packaged_config)
    st_shell_word(build "${BUILD}")
    if(NOT CONFIG MATCHES "^(Release|MinSizeRel)$" AND MULTI_CONFIG)
        message(FATAL_ERROR
            "${KIND}: only Release and MinSizeRel builds are packaged (optimised, "
            "packaged as tested); this build is ${CONFIG}. "
            "Build with --config Release.")
    elseif(NOT CONFIG MATCHES "^(Release|MinSizeRel)$")
        message(FATAL_ERROR
            "${KIND}: only Release and MinSizeRel builds are packaged (optimised, "
            "packaged as tested); this build folder is configured for ${CONFIG}. "
            "Configure it for Release (cmake -DCMAKE_BUILD_TYPE=Release ${build}), "
            "then build again.")
    endif()
endfunction()

# st_tested_program(): checks that PROGRAM comes from a configuration that is
# packaged, and sets st_static: whether it loads no shared library.
# A package holds the very program the tests ran. A static one is linked
# without symbols in these configurations only, and packaged byte for byte; a
# dynamic one keeps its symbols for a distribution's debug package, and is
# stripped here (st_stage).
function(st_tested_program)
    st_packaged_config()
    st_binutil(readelf "${READELF}")
    set(readelf ${st_tool_readelf})
    execute_process(COMMAND ${readelf} --dynamic ${PROGRAM}
        OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${KIND}: ${readelf} cannot read ${PROGRAM}: ${err}")
    endif()
    if(dynamic MATCHES "\\(NEEDED\\)")
        set(st_static FALSE PARENT_SCOPE)
        # A dynamic st is stripped (st_stage): the strip is looked for now.
        st_binutil(strip "${STRIP}")
        set(st_tool_strip ${st_tool_strip} PARENT_SCOPE)
    else()
        set(st_static TRUE PARENT_SCOPE)
    endif()
endfunction()

# st_stage(ROOT PREFIX): installs the build into ROOT/PREFIX, with the manual
# page compressed without a name or time stamp in its header, and checks that
# the installed program is the tested one, byte for byte. A dynamic program
# is then stripped as Debian's dh_strip does it.
function(st_stage root prefix)
    file(REMOVE_RECURSE ${root})
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${root}
                ${CMAKE_COMMAND} --install ${BUILD} --config ${CONFIG} --prefix ${prefix}
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(SHA256 ${PROGRAM} tested)
    file(SHA256 ${root}${prefix}/bin/${NAME} installed)
    if(NOT installed STREQUAL tested)
        message(FATAL_ERROR "${KIND}: the installed bin/${NAME} is not ${PROGRAM} byte for byte")
    endif()
    if(NOT st_static)
        execute_process(COMMAND ${st_tool_strip} --strip-unneeded --remove-section=.comment
                --remove-section=.note ${root}${prefix}/bin/${NAME}
            COMMAND_ERROR_IS_FATAL ANY)
    endif()
    st_glob(pages ${root} false)
    list(FILTER pages INCLUDE REGEX "(^|/)man/man[1-9]/")
    list(TRANSFORM pages PREPEND ${root}/)
    st_gzip(${pages})
endfunction()

function(st_gzip)
    foreach(file IN LISTS ARGN)
        execute_process(COMMAND ${st_tool_gzip} -9n ${file} COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
endfunction()

# st_seal(ROOT PROGRAM): modes as packages want them, whatever the builder's
# umask (folders and PROGRAM 755, other files 644), and every time stamp
# SOURCE_DATE_EPOCH: the installed program keeps the time of its link, which
# in an older build tree can lie before the last commit. CHMOD_RECURSE would
# take ROOT as a glob, and change nothing where a build folder's path holds
# a '[': each entry is named.
function(st_seal root program)
    st_glob(entries ${root} true)
    list(TRANSFORM entries PREPEND ${root}/)
    file(CHMOD ${root} ${entries}
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                              GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    file(CHMOD ${root} ${program}
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    execute_process(
        COMMAND ${st_tool_find} ${root} -exec ${st_tool_touch} --no-dereference --date=@${st_epoch} {} +
        COMMAND_ERROR_IS_FATAL ANY)
endfunction()
