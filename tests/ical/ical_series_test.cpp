/*
 * Checks the step between iCalendar data, held in libical's types, and the program's own view of
 * times and alarms. An instant is turned into a wall time of a zone and back, then written into a
 * property in the form its event uses. Alarm components are parsed from text and judged by whether
 * they go off at the event's start.
 */
#include <gtest/gtest.h>

#include <string>

#include "ical_events.h"

namespace {

// The _r call hands its buffer to the caller, so the text is copied before the buffer is freed.
std::string text_of(icalproperty* property) {
    char* text = icalproperty_as_ical_string_r(property);
    std::string out = text;
    icalmemory_free_buffer(text);
    return out;
}

// 2030-03-11 18:30 UTC.
constexpr time_t evening = 1899484200;

TEST(IcalTimes, AWallTimeInAZoneIsMarkedAsOfThatZone) {
    icaltimezone* berlin = icaltimezone_get_builtin_timezone("Europe/Berlin");
    ASSERT_NE(berlin, nullptr);
    // Berlin is one hour ahead of UTC on this date, summer time not having begun: 18:30 becomes
    // 19:30.
    const icaltimetype time = wall_time_in(evening, berlin);
    EXPECT_EQ(time.hour, 19);
    EXPECT_EQ(time.minute, 30);
    EXPECT_FALSE(icaltime_is_utc(time));
    EXPECT_EQ(instant_of_time(time), evening);
}

TEST(IcalTimes, ATimeIsWrittenAsItsEventWritesTimes) {
    icaltimezone* tokyo = icaltimezone_get_builtin_timezone("Asia/Tokyo");
    struct Case {
        const char* name;
        EventZone zone;
        const char* written;
    } cases[] = {
        {"UTC", {icaltimezone_get_utc_timezone(), "", false}, "DTSTART:20300311T183000Z\r\n"},
        {"a zone", {tokyo, "Asia/Tokyo", false}, "DTSTART;TZID=Asia/Tokyo:20300312T033000\r\n"},
    };
    for (const Case& c : cases) {
        icalproperty* start = icalproperty_new_dtstart(icaltime_null_time());
        // A stale TZID on the property goes: never a zone and a "Z" together.
        icalproperty_set_parameter(start, icalparameter_new_tzid("Europe/Berlin"));
        // The time goes in as UTC and comes out in the event's zone: 18:30 UTC is 03:30 on the
        // 12th in Tokyo.
        set_event_time(start, wall_time_in(evening, icaltimezone_get_utc_timezone()), c.zone);
        EXPECT_EQ(text_of(start), c.written) << c.name;
        icalproperty_free(start);
    }
}

TEST(IcalAlarms, OnlyADisplayOrAudioAlarmAtTheStartIsAFlags) {
    // A zero trigger counts with either sign, and RELATED=START is the default; an offset, the
    // end, a fixed date or a lacking ACTION does not count.
    struct Case {
        const char* alarm;
        bool at_start;
    } cases[] = {
        {"ACTION:DISPLAY\r\nTRIGGER:PT0S\r\nDESCRIPTION:x\r\n", true},
        {"ACTION:AUDIO\r\nTRIGGER:-PT0S\r\n", true},
        {"ACTION:DISPLAY\r\nTRIGGER;RELATED=START:PT0S\r\nDESCRIPTION:x\r\n", true},
        {"ACTION:EMAIL\r\nTRIGGER:PT0S\r\nSUMMARY:x\r\nDESCRIPTION:x\r\n", false},
        {"ACTION:DISPLAY\r\nTRIGGER:-PT10M\r\nDESCRIPTION:x\r\n", false},
        {"ACTION:DISPLAY\r\nTRIGGER;RELATED=END:PT0S\r\nDESCRIPTION:x\r\n", false},
        {"ACTION:DISPLAY\r\nTRIGGER;VALUE=DATE-TIME:20300311T180000Z\r\nDESCRIPTION:x\r\n", false},
        {"TRIGGER:PT0S\r\n", false},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("BEGIN:VALARM\r\n") + c.alarm + "END:VALARM\r\n";
        icalcomponent* alarm = icalparser_parse_string(text.c_str());
        ASSERT_NE(alarm, nullptr) << c.alarm;
        EXPECT_EQ(start_alarm(alarm), c.at_start) << c.alarm;
        icalcomponent_free(alarm);
    }
}

}  // namespace
