# Included by platform/jsvm/CMakeLists.txt: what the inspector sources add to libjsvm.
# Boost.Beast and Asio are header-only (Debian's libboost-dev).
find_package(Boost 1.74 REQUIRED CONFIG COMPONENTS headers)
target_link_libraries(jsvm PRIVATE Boost::headers)
# Beast's error categories are header-only too; no Boost library is linked.
target_compile_definitions(jsvm PRIVATE BOOST_ERROR_CODE_HEADER_ONLY)
# The inspector writes its log lines through HiLog, as the platform's engine does.
target_link_libraries(jsvm PRIVATE hilog_ndk)
