# Precompiled headers for the targets with many translation units that share heavy headers (the
# test programs: GoogleTest, the standard library, Qt; the peer link and the Qt libraries). Each of those units
# otherwise parses the same few hundred thousand lines again; with a precompiled header they load
# them once per target.
option(ZELVI_PCH "Precompile the headers shared by the test programs and the libraries" ON)

set(ZELVI_PCH_STD <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdlib> <cstring>
                  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream>
                  <string> <thread> <vector>)
set(ZELVI_PCH_QT <QByteArray> <QCoreApplication> <QList> <QObject> <QPointer> <QString> <QStringList> <QTimer>
                 <QUrl> <QVariant>)
set(ZELVI_PCH_QTEST <QSignalSpy> <QtTest/QTest>)
set(ZELVI_PCH_QUICK <QGuiApplication> <QImage> <QPainter> <QQmlComponent> <QQmlEngine> <QQuickItem>
                    <QQuickWindow>)

# zelvi_pch(target [GTEST] [JSON] [QT] [QTEST] [QUICK]): the standard library's headers and the
# named groups, compiled once for the target. GTEST marks a test program.
function(zelvi_pch target)
  if(NOT ZELVI_PCH)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 _pch "GTEST;JSON;QT;QTEST;QUICK" "" "")
  set(_headers ${ZELVI_PCH_STD})
  if(_pch_GTEST)
    list(APPEND _headers <gtest/gtest.h>)
  endif()
  if(_pch_JSON)
    list(APPEND _headers <nlohmann/json.hpp>)
  endif()
  if(_pch_QT)
    list(APPEND _headers ${ZELVI_PCH_QT})
  endif()
  if(_pch_QTEST)
    list(APPEND _headers ${ZELVI_PCH_QTEST})
  endif()
  if(_pch_QUICK)
    list(APPEND _headers ${ZELVI_PCH_QUICK})
  endif()
  target_precompile_headers(${target} PRIVATE ${_headers})
  if(_pch_GTEST)
    _zelvi_pch_test_warnings(${target})
  endif()
endfunction()

# zelvi_pch_reuse(target donor): the test program target uses the precompiled header of donor, a
# test target built with the same compiler flags (defines that the headers do not look at may
# differ; -Winvalid-pch makes any mismatch an error).
function(zelvi_pch_reuse target donor)
  if(NOT ZELVI_PCH)
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${donor})
  _zelvi_pch_test_warnings(${target})
endfunction()

function(_zelvi_pch_test_warnings target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 inlines std::string's copies differently on a precompiled header and then reports
    # out-of-bounds accesses to the short-string buffer that cannot happen (at -O2, in tests that
    # build long strings from temporaries). The test programs do without its object-size warnings.
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread
                                             -Wno-restrict)
  endif()
endfunction()
