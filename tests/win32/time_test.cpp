// The calendar table (tests/bridge/time_conversion_test.cpp runs it in both
// builds) against the system's own OLE automation call: the platform layer
// answers as the system does for the same fields.
#include <gtest/gtest.h>

#include "win32/win32_support.h"

#include <oleauto.h>

#include "platform/platform.h"
#include "support/calendar_cases.h"

namespace {

using testsupport::CalendarCase;
using testsupport::kCalendar;

TEST(Win32Calendar, SameAsTheSystemsOwnCall) {
  for (const CalendarCase& c : kCalendar) {
    SCOPED_TRACE(c.date);
    const PlatSystemTime st = testsupport::FieldsOf(c);
    double date = -999999.0;
    ASSERT_EQ(PlatSystemTimeToVariantTime(&st, &date), 1);
    SYSTEMTIME sys = {c.year, c.month, 0, c.day, c.hour, c.minute, c.second, 0};
    double direct = 0.0;
    ASSERT_NE(SystemTimeToVariantTime(&sys, &direct), 0);
    EXPECT_EQ(date, direct);
  }
}

}  // namespace
