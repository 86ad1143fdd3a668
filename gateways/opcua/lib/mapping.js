"use strict";
// How the decoder's items become OPC UA nodes: item key -> browse path and
// node id, value text -> Variant, and what a client writes -> item text.
//
// Keys: a key without "." is a global item (Global/<key>); "STATION.$NAME"
// is a station's status item (Stations/STATION/Status/$NAME); any other
// "STATION.SENSOR" is a decoded value (Stations/STATION/SENSOR; a sensor
// name may itself hold "."; only the first one splits).

// The decoder compares keys without regard to ASCII letter case.
function canonicalKey(key) {
  return key.replace(/[a-z]+/g, (s) => s.toUpperCase());
}

// { area: "Global" | "Sensor" | "Status", station, name, path } or null for a
// key no node can stand for (empty parts).
function splitItemKey(key) {
  if (typeof key !== "string" || key === "") return null;
  const dot = key.indexOf(".");
  if (dot < 0) return { area: "Global", station: "", name: key, path: ["Global", key] };
  const station = key.slice(0, dot);
  const name = key.slice(dot + 1);
  if (station === "" || name === "") return null;
  if (name.startsWith("$")) {
    return { area: "Status", station, name, path: ["Stations", station, "Status", name] };
  }
  return { area: "Sensor", station, name, path: ["Stations", station, name] };
}

// The string node id of an item's variable (in the gateway's namespace).
// Its Text property is this + ".Text": canonical keys hold no small
// letters, so no item's id can be another's property's.
function nodeIdString(key) {
  return "Item:" + canonicalKey(key);
}

// The string node id of the folder at `parts` (["Stations", "RIVER1",
// "Status"]): the parts in capitals joined by "/", each "%" and "/" inside
// a part escaped, so a station named "A/STATUS" is not station A's Status.
function folderIdString(parts) {
  return "Folder:" + parts.map((p) => canonicalKey(p).replace(/%/g, "%25").replace(/\//g, "%2F")).join("/");
}

// A number as the decoder writes one: optional sign, digits with "." as the
// decimal point, an optional exponent; blanks around it are allowed.
const kNumber = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;

// The Variant of a value text: { type: "Double", value } for a number,
// { type: "String", value } otherwise, null for the empty text (no value
// yet: the decoder makes items empty before their first value).
function variantOfText(text) {
  if (typeof text !== "string" || text === "") return null;
  const trimmed = text.trim();
  if (kNumber.test(trimmed)) {
    const value = Number(trimmed);
    if (Number.isFinite(value)) return { type: "Double", value };
  }
  return { type: "String", value: text };
}

// The text the decoder stores for a value written by a client: numbers with
// "." as the decimal point, strings as they are.  null when the value
// cannot be an item text (another type, a character beyond one byte, a
// NaN or infinity).
function textOfWrittenValue(value) {
  if (typeof value === "number") {
    return Number.isFinite(value) ? String(value) : null;
  }
  if (typeof value === "bigint") return value.toString();
  if (typeof value === "string") {
    // Item texts are byte strings: each character one byte.
    return /^[\x00-\xff]*$/.test(value) ? value : null;
  }
  if (typeof value === "boolean") return value ? "1" : "0";
  return null;
}

module.exports = {
  canonicalKey,
  splitItemKey,
  nodeIdString,
  folderIdString,
  variantOfText,
  textOfWrittenValue,
};
