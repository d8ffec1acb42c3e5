import { describe, expect, it } from "vitest";
import { formatBytes } from "../src/utils/formatBytes";

describe("formatBytes", () => {
  it.each([
    [0, undefined, "0 Bytes"],
    [512, undefined, "512Bytes"],
    [1536, undefined, "1.5KB"],
    [1048576, undefined, "1MB"],
    [1048575, undefined, "1024KB"],
    [1024 * 1.005, undefined, "1.01KB"],
    [1500, 0, "1KB"],
    [1536, -3, "2KB"],
    [1234567890, 3, "1.15GB"],
    [2 ** 90, undefined, "1024YB"],
    [-512, undefined, "-512Bytes"],
  ])("%d with %s decimals gives %s", (bytes, decimals, text) => {
    expect(formatBytes(bytes, decimals)).toBe(text);
  });
});
