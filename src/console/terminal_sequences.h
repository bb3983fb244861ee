// Adjustments of the terminal description that the backend makes at start.
#pragma once

// Where the terminal's attribute sequences also reset the character set, uses plain
// reverse and reset instead. Only for a UTF-8 screen, which never switches sets.
void shorten_attribute_sequences();
