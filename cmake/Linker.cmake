# lld links the project's many test programs several times faster than the default linker, in every
# configuration; the default linker stays where lld is missing.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" PYROLAN_HAS_LLD)
if(PYROLAN_HAS_LLD)
  add_link_options(-fuse-ld=lld)
endif()
