"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const {
  canonicalKey,
  splitItemKey,
  nodeIdString,
  folderIdString,
  variantOfText,
  textOfWrittenValue,
} = require("../lib/mapping");
const { itemKeysOfSetup, itemTime, listFields } = require("../lib/decoder_link");
const { applySetting, defaults } = require("../lib/config");

test("item keys map to browse paths and node ids", () => {
  const cases = [
    ["RIVER1.WL", ["Stations", "RIVER1", "WL"], "Item:RIVER1.WL"],
    ["river1.wl", ["Stations", "river1", "wl"], "Item:RIVER1.WL"],
    ["RIVER1.$SATID", ["Stations", "RIVER1", "Status", "$SATID"], "Item:RIVER1.$SATID"],
    ["RIVER1.$LASTGOESTIMED", ["Stations", "RIVER1", "Status", "$LASTGOESTIMED"], "Item:RIVER1.$LASTGOESTIMED"],
    ["$TIMETAG", ["Global", "$TIMETAG"], "Item:$TIMETAG"],
    ["MYITEM", ["Global", "MYITEM"], "Item:MYITEM"],
    // Only the first "." splits: a sensor name may hold one.
    ["ST.A.B", ["Stations", "ST", "A.B"], "Item:ST.A.B"],
    // Letters beyond ASCII keep their case, as the decoder compares them.
    ["st\u00e9.x", ["Stations", "st\u00e9", "x"], "Item:ST\u00e9.X"],
  ];
  for (const [key, path, nodeId] of cases) {
    assert.deepEqual(splitItemKey(key).path, path, key);
    assert.equal(nodeIdString(key), nodeId, key);
    assert.equal(canonicalKey(key), nodeId.slice(5), key);
  }
  const folders = [
    [["Stations", "RIVER1", "Status"], "Folder:STATIONS/RIVER1/STATUS"],
    [["Stations", "A/STATUS"], "Folder:STATIONS/A%2FSTATUS"],
    [["Stations", "50%"], "Folder:STATIONS/50%25"],
    [["Global"], "Folder:GLOBAL"],
  ];
  for (const [parts, id] of folders) assert.equal(folderIdString(parts), id, parts.join("|"));
  for (const bad of ["", ".WL", "RIVER1.", ".", null, 5]) {
    assert.equal(splitItemKey(bad), null, String(bad));
  }
});

test("value texts become Double or String; the empty text is no value", () => {
  const cases = [
    ["12.5", "Double", 12.5],
    ["-0.25", "Double", -0.25],
    ["+7", "Double", 7],
    ["998877", "Double", 998877],
    ["  3.10 ", "Double", 3.1],
    [".5", "Double", 0.5],
    ["5.", "Double", 5],
    ["1.5E3", "Double", 1500],
    ["1e400", "String", "1e400"], // out of a double's range: kept as text
    ["N/A", "String", "N/A"],
    ["1,5", "String", "1,5"],
    ["0x10", "String", "0x10"],
    ["Infinity", "String", "Infinity"],
    ["NaN", "String", "NaN"],
    ["12.5 m", "String", "12.5 m"],
    ["03/07/2006 14:05:00", "String", "03/07/2006 14:05:00"],
    ["-", "String", "-"],
    [" ", "String", " "],
    ["caf\u00e9", "String", "caf\u00e9"],
  ];
  for (const [text, type, value] of cases) {
    assert.deepEqual(variantOfText(text), { type, value }, JSON.stringify(text));
  }
  assert.equal(variantOfText(""), null);
  assert.equal(variantOfText(undefined), null);
});

test("the decoder's UTC text of an item's time becomes the SourceTimestamp", () => {
  const cases = [
    // The decoder converts its local time to UTC with the zone's rules.
    ["2026-11-02T00:00:20.000Z", "2026-11-02T00:00:20.000Z"],
    ["2024-03-31T00:59:59.250Z", "2024-03-31T00:59:59.250Z"],
    ["2024-06-30T22:30:00.000Z", "2024-06-30T22:30:00.000Z"],
    ["1899-12-30T00:00:00.000Z", "1899-12-30T00:00:00.000Z"], // an item never stamped
    // No time: an event another client raised, or a text that is none.
    [undefined, null],
    [null, null],
    [46328.5, null],
    ["", null],
    ["yesterday", null],
  ];
  for (const [utc, iso] of cases) {
    const at = itemTime(utc);
    assert.equal(at === null ? null : at.toISOString(), iso, String(utc));
  }
});

test("written values become item texts or are refused", () => {
  const cases = [
    [12.5, "12.5"],
    [-3, "-3"],
    [1e21, "1e+21"],
    [10n, "10"],
    ["N/A", "N/A"],
    ["caf\u00e9", "caf\u00e9"],
    [true, "1"],
    [false, "0"],
    ["\u20ac", null], // not a byte
    [NaN, null],
    [Infinity, null],
    [null, null],
    [[1, 2], null],
    [{}, null],
  ];
  for (const [value, text] of cases) {
    assert.equal(textOfWrittenValue(value), text, String(value));
  }
});

test("a setup gives the items the decoder makes at start", () => {
  const sensors = { RIVER1: "WL, VB,", LAKE2: null };
  const keys = itemKeysOfSetup(["RIVER1", "LAKE2"], (s) => sensors[s]);
  assert.ok(keys.includes("$TIMETAG") && keys.includes("$LASTGOESTIMED"));
  assert.ok(keys.includes("RIVER1.$SATID") && keys.includes("RIVER1.$GOESTIMED"));
  assert.ok(keys.includes("RIVER1.WL") && keys.includes("RIVER1.VB"));
  assert.ok(keys.includes("LAKE2.$POLLSTATUS"));
  assert.ok(!keys.some((k) => k.startsWith("LAKE2.") && !k.startsWith("LAKE2.$")));
  assert.equal(new Set(keys).size, keys.length);
  assert.deepEqual(listFields(" A ,,B,"), ["A", "B"]);
  assert.deepEqual(listFields(undefined), []);
});

test("settings from the setup server are checked", () => {
  const cases = [
    ["port", "4841", null, { port: 4841 }],
    ["port", "0", "bad port", { port: 4840 }],
    ["port", "65536", "bad port", { port: 4840 }],
    ["port", "48x", "bad port", { port: 4840 }],
    ["allowWrites", "True", null, { allowWrites: true }],
    ["allowWrites", "yes", null, { allowWrites: true }],
    ["allowWrites", "maybe", "bad switch", { allowWrites: false }],
    ["allowAnonymous", "OFF", null, { allowAnonymous: false }],
    ["hostname", " plant.lan ", null, { hostname: "plant.lan" }],
  ];
  for (const [name, text, problem, expected] of cases) {
    const settings = defaults();
    const answer = applySetting(settings, name, text);
    if (problem) assert.match(answer, new RegExp(problem), `${name}=${text}`);
    else assert.equal(answer, null, `${name}=${text}`);
    for (const [k, v] of Object.entries(expected)) assert.equal(settings[k], v, `${name}=${text}`);
  }
});
