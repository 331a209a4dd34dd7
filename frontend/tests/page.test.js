import { afterEach, describe, expect, it, vi } from "vitest";
import * as calls from "../src/native.js";
import { removeFakeDecryptor } from "./fakeBridge.js";

afterEach(() => {
  removeFakeDecryptor();
  document.body.innerHTML = "";
  vi.resetModules();
});

describe("loading the page", () => {
  it("mounts the logo and the form directly in #app and touches nothing else", async () => {
    let bridgeLookups = 0;
    Object.defineProperty(window, "native", {
      configurable: true,
      get() {
        bridgeLookups += 1;
        return undefined;
      },
    });
    const getItem = vi.spyOn(Storage.prototype, "getItem");
    const readCookie = vi.spyOn(Document.prototype, "cookie", "get");
    document.body.innerHTML = '<div id="app"><p>placeholder</p></div>';

    await import("../src/main.js");

    const app = document.getElementById("app");
    const children = [...app.children];
    expect(children.map((e) => e.tagName)).toEqual(["IMG", "DIV"]);
    const [logo, form] = children;
    expect(logo.id).toBe("logo");
    expect(logo.getAttribute("alt")).toBe("Tessmark");
    expect(logo.getAttribute("src")).toMatch(/logo-light.*\.svg$/);
    expect(form.className).toBe("form-container");
    expect(app.querySelector("p")).toBeNull();
    expect(bridgeLookups).toBe(0);
    expect(getItem).not.toHaveBeenCalled();
    expect(readCookie).not.toHaveBeenCalled();
  });
});

describe("call functions", () => {
  const operations = [
    ["SelectEncryptedFile", []],
    ["SelectPrivateKeyFile", []],
    ["SelectOutputDirectory", []],
    ["DecryptHybridZip", ["/p.zip", "/k.pem", "/out"]],
  ];

  it.each(operations)("%s passes its arguments unchanged and returns the call's promise", (name, args) => {
    const result = Promise.resolve("answer");
    const operation = vi.fn(() => result);
    window.native = { backend: { Decryptor: { [name]: operation } } };
    expect(calls[name](...args)).toBe(result);
    expect(operation).toHaveBeenCalledExactlyOnceWith(...args);
  });

  it("looks the service up at each call", () => {
    window.native = { backend: { Decryptor: { SelectEncryptedFile: () => "first" } } };
    expect(calls.SelectEncryptedFile()).toBe("first");
    window.native = { backend: { Decryptor: { SelectEncryptedFile: () => "second" } } };
    expect(calls.SelectEncryptedFile()).toBe("second");
  });
});
