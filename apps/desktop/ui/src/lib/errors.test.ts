import { describe, expect, it } from "vitest";
import { errorMessage, hasErrorCode } from "./errors";

describe("errorMessage", () => {
  it.each([
    ["a plain text refusal is shown as it is", 'unknown command "list-projects"', 'unknown command "list-projects"'],
    ["an empty text stays empty", "", ""],
    ["a command error shows its message", { code: "store", message: "database is locked" }, "database is locked"],
    ["an Error shows its message", new Error("boom"), "boom"],
    ["an object without a message", { code: "internal" }, "Something went wrong."],
    ["an empty message", { code: "x", message: "" }, "Something went wrong."],
    ["a message that is not text", { message: 42 }, "Something went wrong."],
    ["null", null, "Something went wrong."],
    ["undefined", undefined, "Something went wrong."],
    ["a number", 7, "Something went wrong."],
  ])("%s", (_, error, text) => {
    expect(errorMessage(error)).toBe(text);
  });
});

describe("hasErrorCode", () => {
  it.each([
    [{ code: "notFound", message: "m" }, "notFound", true],
    [{ code: "store", message: "m" }, "notFound", false],
    ["notFound", "notFound", false],
    [null, "notFound", false],
    [{ message: "m" }, "notFound", false],
  ])("%j has code %s: %s", (error, code, expected) => {
    expect(hasErrorCode(error, code)).toBe(expected);
  });
});
