import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import DecryptView from "../src/components/DecryptView.vue";
import { deferred, installFakeDecryptor, removeFakeDecryptor } from "./fakeBridge.js";

const PROMPT = "Please select all required files and folder.";

const pickers = [
  { row: 0, operation: "SelectEncryptedFile", path: "/data/package.zip" },
  { row: 1, operation: "SelectPrivateKeyFile", path: "/keys/private key.pem" },
  { row: 2, operation: "SelectOutputDirectory", path: "/home/user/out" },
];

let native;
let wrapper;

beforeEach(() => {
  native = installFakeDecryptor();
  wrapper = mount(DecryptView, { attachTo: document.body });
});

afterEach(() => {
  wrapper.unmount();
  removeFakeDecryptor();
});

const pickerButtons = () => wrapper.findAll(".picker-button");
const buttonTexts = () => pickerButtons().map((b) => b.element.textContent);
const successLine = () => wrapper.find(".success-message");
const failureLine = () => wrapper.find(".error-message");
const messageLines = () => wrapper.findAll("p").map((p) => [p.classes()[0], p.text()]);

async function choose({ row, operation }, answer) {
  native[operation].mockResolvedValueOnce(answer);
  await pickerButtons()[row].trigger("click");
  await flushPromises();
}

async function chooseAll() {
  for (const picker of pickers) {
    await choose(picker, picker.path);
  }
}

async function pressDecrypt() {
  await wrapper.find(".decrypt-button").trigger("click");
  await flushPromises();
}

// Two decrypt presses whose calls stay pending until the test settles them.
async function pressDecryptTwiceWithBothPending() {
  await chooseAll();
  const calls = [deferred(), deferred()];
  native.DecryptHybridZip.mockReturnValueOnce(calls[0].promise).mockReturnValueOnce(
    calls[1].promise,
  );
  await pressDecrypt();
  await pressDecrypt();
  return calls;
}

describe("before any choice", () => {
  it("shows the form with its fixed texts and no message line", () => {
    expect(wrapper.find("h2").text()).toBe("Tessmark verification data decryptor");
    expect(wrapper.findAll("label").map((l) => l.text())).toEqual([
      "Encrypted Zip File:",
      "Private Key File:",
      "Output Directory:",
    ]);
    expect(buttonTexts()).toEqual(["Choose File", "Choose File", "Choose Folder"]);
    expect(wrapper.find(".decrypt-button").element.textContent).toBe(" Decrypt ");
    expect(wrapper.findAll("p")).toHaveLength(0);
  });

  it("has plain buttons outside any form and labels tied to no control", () => {
    expect(wrapper.find("form").exists()).toBe(false);
    expect(wrapper.find("input").exists()).toBe(false);
    const buttons = wrapper.findAll("button");
    expect(buttons).toHaveLength(4);
    expect(buttons.every((b) => b.attributes("type") === "button")).toBe(true);
    for (const label of wrapper.findAll("label")) {
      expect(label.attributes("for")).toBeUndefined();
      expect(label.element.children).toHaveLength(0);
    }
  });

  it("calls nothing of the bridge at mount, nor on a click of a label", async () => {
    for (const label of wrapper.findAll("label")) {
      await label.trigger("click");
    }
    await flushPromises();
    for (const operation of Object.values(native)) {
      expect(operation).not.toHaveBeenCalled();
    }
    expect(buttonTexts()).toEqual(["Choose File", "Choose File", "Choose Folder"]);
  });
});

describe("choosing an input", () => {
  it.each(pickers)("$operation puts the chosen path on its own button", async (picker) => {
    const before = buttonTexts();
    await choose(picker, picker.path);
    expect(native[picker.operation]).toHaveBeenCalledWith();
    const expected = [...before];
    expected[picker.row] = picker.path;
    expect(buttonTexts()).toEqual(expected);
  });

  it.each(pickers)("a cancelled $operation keeps the earlier path", async (picker) => {
    await choose(picker, picker.path);
    await choose(picker, "");
    expect(buttonTexts()[picker.row]).toBe(picker.path);
  });

  it("a rejected pick leaves the page as it was", async () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    await chooseAll();
    native.DecryptHybridZip.mockResolvedValueOnce(undefined);
    await pressDecrypt();
    const before = wrapper.html();

    for (const picker of pickers) {
      native[picker.operation].mockRejectedValueOnce("dialog failed");
      await pickerButtons()[picker.row].trigger("click");
      await flushPromises();
    }
    expect(wrapper.html()).toBe(before);
    expect(consoleError).toHaveBeenCalledTimes(3);
  });

  it("of overlapping picks of one picker the last to arrive wins", async () => {
    const first = deferred();
    const second = deferred();
    native.SelectEncryptedFile.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    await pickerButtons()[0].trigger("click");
    await pickerButtons()[0].trigger("click");
    second.resolve("/second.zip");
    await flushPromises();
    expect(buttonTexts()[0]).toBe("/second.zip");
    first.resolve("/first.zip");
    await flushPromises();
    expect(buttonTexts()[0]).toBe("/first.zip");
  });

  it("shows a long path whole in the button's text", async () => {
    const long = "/home/user/" + "very-long-folder-name/".repeat(20) + "package.zip";
    await choose(pickers[0], long);
    expect(pickerButtons()[0].element.textContent).toBe(long);
  });
});

describe("decrypting", () => {
  it.each([
    { chosen: [] },
    { chosen: [0] },
    { chosen: [1] },
    { chosen: [2] },
    { chosen: [0, 1] },
    { chosen: [0, 2] },
    { chosen: [1, 2] },
  ])("with only rows $chosen chosen prompts and makes no call", async ({ chosen }) => {
    for (const row of chosen) {
      await choose(pickers[row], pickers[row].path);
    }
    const before = buttonTexts();
    await pressDecrypt();
    expect(messageLines()).toEqual([["error-message", PROMPT]]);
    expect(native.DecryptHybridZip).not.toHaveBeenCalled();
    expect(buttonTexts()).toEqual(before);
  });

  it("passes the three paths in order and reports success alone", async () => {
    await chooseAll();
    native.DecryptHybridZip.mockResolvedValueOnce(undefined);
    await pressDecrypt();
    expect(native.DecryptHybridZip).toHaveBeenCalledExactlyOnceWith(
      "/data/package.zip",
      "/keys/private key.pem",
      "/home/user/out",
    );
    expect(successLine().text()).toBe("Decryption complete!");
    expect(failureLine().exists()).toBe(false);
  });

  it("reports a rejection with the error's text, and a retry clears it at the press", async () => {
    await chooseAll();
    native.DecryptHybridZip.mockRejectedValueOnce("missing encrypted files");
    await pressDecrypt();
    expect(messageLines()).toEqual([["error-message", "Decryption failed: missing encrypted files"]]);
    expect(buttonTexts()).toEqual(pickers.map((p) => p.path));

    const retry = deferred();
    native.DecryptHybridZip.mockReturnValueOnce(retry.promise);
    await pressDecrypt();
    expect(messageLines()).toEqual([]);
    retry.resolve();
    await flushPromises();
    expect(messageLines()).toEqual([["success-message", "Decryption complete!"]]);
  });

  it("a pending call shows nothing and keeps the paths of the moment of the press", async () => {
    await chooseAll();
    const call = deferred();
    native.DecryptHybridZip.mockReturnValueOnce(call.promise);
    // The call starts within the click itself, before any other task can run.
    wrapper.find(".decrypt-button").element.click();
    expect(native.DecryptHybridZip).toHaveBeenCalledOnce();
    await flushPromises();
    await choose(pickers[0], "/data/other.zip");
    await choose(pickers[2], "/tmp/elsewhere");
    expect(messageLines()).toEqual([]);
    expect(buttonTexts()).toEqual(["/data/other.zip", "/keys/private key.pem", "/tmp/elsewhere"]);
    expect(native.DecryptHybridZip).toHaveBeenCalledExactlyOnceWith(
      "/data/package.zip",
      "/keys/private key.pem",
      "/home/user/out",
    );
    call.resolve();
    await flushPromises();
    expect(messageLines()).toEqual([["success-message", "Decryption complete!"]]);
  });

  it.each([
    { order: "failure settles first", settle: ["fail", "succeed"] },
    { order: "success settles first", settle: ["succeed", "fail"] },
  ])("overlapping calls leave both lines, success first ($order)", async ({ settle }) => {
    const calls = await pressDecryptTwiceWithBothPending();
    const failing = settle[0] === "fail" ? calls[0] : calls[1];
    const succeeding = failing === calls[0] ? calls[1] : calls[0];
    for (const outcome of settle) {
      if (outcome === "fail") failing.reject("cipher data too short");
      else succeeding.resolve();
      await flushPromises();
    }
    expect(messageLines()).toEqual([
      ["success-message", "Decryption complete!"],
      ["error-message", "Decryption failed: cipher data too short"],
    ]);
  });

  it("of two failures the later one's text is shown", async () => {
    const calls = await pressDecryptTwiceWithBothPending();
    calls[1].reject("second");
    await flushPromises();
    calls[0].reject("first");
    await flushPromises();
    expect(messageLines()).toEqual([["error-message", "Decryption failed: first"]]);
  });

  it("a success line stays while new inputs are chosen and goes at the next press", async () => {
    await chooseAll();
    native.DecryptHybridZip.mockResolvedValueOnce(undefined);
    await pressDecrypt();
    for (const picker of pickers) {
      await choose(picker, picker.path + ".new");
      await choose(picker, "");
    }
    expect(messageLines()).toEqual([["success-message", "Decryption complete!"]]);
    native.DecryptHybridZip.mockReturnValueOnce(new Promise(() => {}));
    await pressDecrypt();
    expect(messageLines()).toEqual([]);
  });
});

describe("bringing the outcome into view", () => {
  // The page is taller than the window at its start size: a line that
  // appeared below the fold would look like nothing happened.
  let scrolled;
  beforeEach(() => {
    scrolled = [];
    vi.spyOn(window.HTMLElement.prototype, "scrollIntoView").mockImplementation(function (options) {
      scrolled.push([this.className, this.isConnected, options]);
    });
  });

  const nearest = { block: "nearest" };

  it("scrolls the prompt line into view, the least amount needed", async () => {
    await pressDecrypt();
    expect(scrolled).toEqual([["error-message", true, nearest]]);
  });

  it.each([
    { outcome: "success", line: "success-message", settle: (m) => m.mockResolvedValueOnce(undefined) },
    { outcome: "failure", line: "error-message", settle: (m) => m.mockRejectedValueOnce("bad key") },
  ])("scrolls the $outcome line into view once it is in the page", async ({ line, settle }) => {
    await chooseAll();
    expect(scrolled).toEqual([]);
    const call = deferred();
    native.DecryptHybridZip.mockReturnValueOnce(call.promise);
    await pressDecrypt();
    expect(scrolled).toEqual([]);
    call.resolve();
    await flushPromises();
    expect(scrolled).toEqual([["success-message", true, nearest]]);

    scrolled.length = 0;
    settle(native.DecryptHybridZip);
    await pressDecrypt();
    expect(scrolled).toEqual([[line, true, nearest]]);
  });

  it("scrolls each line of overlapping calls as it appears", async () => {
    const calls = await pressDecryptTwiceWithBothPending();
    calls[1].reject("second");
    await flushPromises();
    calls[0].resolve();
    await flushPromises();
    expect(scrolled).toEqual([
      ["error-message", true, nearest],
      ["success-message", true, nearest],
    ]);
  });
});

describe("for assistive technology", () => {
  const pickerNames = () => pickerButtons().map((b) => b.attributes("aria-label"));

  it("names each picker button by its row's label, then by what it shows", async () => {
    expect(pickerNames()).toEqual([
      "Encrypted Zip File: Choose File",
      "Private Key File: Choose File",
      "Output Directory: Choose Folder",
    ]);
    await chooseAll();
    expect(pickerNames()).toEqual([
      "Encrypted Zip File: /data/package.zip",
      "Private Key File: /keys/private key.pem",
      "Output Directory: /home/user/out",
    ]);
  });

  it("uses each id once, so that every name points at one element", () => {
    const ids = wrapper.findAll("[id]").map((e) => e.attributes("id"));
    expect(ids).toHaveLength(6);
    expect(new Set(ids).size).toBe(ids.length);
  });

  // A reader speaks only what takes the focus: the picker button that opened
  // a dialog is made anew once its pick settles and takes the focus back,
  // with the name it now has.
  it.each([
    { outcome: "a path", answer: "/data/package.zip", name: "Encrypted Zip File: /data/package.zip" },
    { outcome: "a cancel", answer: "", name: "Encrypted Zip File: Choose File" },
  ])("after $outcome, the focused picker is a new button with the focus", async ({ answer, name }) => {
    const before = pickerButtons()[0].element;
    before.focus();
    await choose(pickers[0], answer);
    const after = pickerButtons()[0].element;
    expect(after).not.toBe(before);
    expect(before.isConnected).toBe(false);
    expect(document.activeElement).toBe(after);
    expect(after.getAttribute("aria-label")).toBe(name);
  });

  it("leaves a picker as it is when the focus has gone elsewhere meanwhile", async () => {
    const picker = pickerButtons()[1].element;
    wrapper.find(".decrypt-button").element.focus();
    await choose(pickers[1], "/keys/private key.pem");
    expect(pickerButtons()[1].element).toBe(picker);
    expect(document.activeElement).toBe(wrapper.find(".decrypt-button").element);
  });

  it.each([
    {
      outcome: "success",
      settle: (m) => m.mockResolvedValueOnce(undefined),
      line: ["success-message", "status", "Decryption complete!"],
    },
    {
      outcome: "failure",
      settle: (m) => m.mockRejectedValueOnce("bad key"),
      line: ["error-message", "alert", "Decryption failed: bad key"],
    },
  ])("moves the focus to the line of a $outcome, named by its text", async ({ settle, line }) => {
    await chooseAll();
    settle(native.DecryptHybridZip);
    wrapper.find(".decrypt-button").element.focus();
    await pressDecrypt();
    const lines = wrapper.findAll("p");
    expect(lines.map((p) => [p.classes()[0], p.attributes("role"), p.attributes("aria-label")])).toEqual([
      line,
    ]);
    expect(document.activeElement).toBe(lines[0].element);
  });

  it("focuses the prompt, and each line of overlapping calls as it comes", async () => {
    await pressDecrypt();
    expect(document.activeElement).toBe(failureLine().element);
    const calls = await pressDecryptTwiceWithBothPending();
    calls[0].resolve();
    await flushPromises();
    expect(document.activeElement).toBe(successLine().element);
    calls[1].reject("cipher data too short");
    await flushPromises();
    expect(document.activeElement).toBe(failureLine().element);
    expect(wrapper.findAll("p").map((p) => [p.classes()[0], p.attributes("role")])).toEqual([
      ["success-message", "status"],
      ["error-message", "alert"],
    ]);
  });

  it("keeps the lines out of the Tab order", async () => {
    await chooseAll();
    native.DecryptHybridZip.mockRejectedValueOnce("bad key");
    await pressDecrypt();
    expect(failureLine().attributes("tabindex")).toBe("-1");
    expect(wrapper.findAll("[tabindex]").map((e) => e.attributes("tabindex"))).toEqual(["-1"]);
  });
});
