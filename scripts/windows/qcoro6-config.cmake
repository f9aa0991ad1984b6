# QCoro for the Windows build: the project uses QCoro's headers only (the Linux executable links
# no QCoro library), so an interface target over the headers of Debian's qcoro-qt6-dev serves.
get_filename_component(_qcoro_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET QCoro6::Core)
    find_package(Qt6 REQUIRED COMPONENTS Core)
    add_library(QCoro6::Core INTERFACE IMPORTED)
    set_target_properties(QCoro6::Core PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES
            "${_qcoro_prefix}/include/qcoro6;${_qcoro_prefix}/include/qcoro6/qcoro;${_qcoro_prefix}/include/qcoro6/QCoro"
        INTERFACE_LINK_LIBRARIES Qt6::Core)
endif()
set(QCoro6_FOUND TRUE)
set(QCoro6_Core_FOUND TRUE)
unset(_qcoro_prefix)
