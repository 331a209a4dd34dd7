// @vitest-environment node
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { Window } from "happy-dom";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const root = fileURLToPath(new URL("..", import.meta.url));
let outDir;
let assets;
let doc;

const read = (name) => readFileSync(join(outDir, "assets", name), "utf8");
const asset = (pattern) => assets.find((name) => pattern.test(name));

// The shipped tree is what the window serves under a strict content policy,
// so its shape is checked on a real build rather than on the sources.
beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), "velmora-page-"));
  await build({ root, logLevel: "silent", build: { outDir, emptyOutDir: true } });
  assets = readdirSync(join(outDir, "assets")).sort();
  const window = new Window();
  doc = new window.DOMParser().parseFromString(
    readFileSync(join(outDir, "index.html"), "utf8"),
    "text/html",
  );
}, 60_000);

afterAll(() => {
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

describe("built page", () => {
  it("emits exactly the script, style sheet, logo and font, with hashed names", () => {
    expect(assets).toHaveLength(4);
    for (const pattern of [
      /^index-[\w-]{8}\.js$/,
      /^index-[\w-]{8}\.css$/,
      /^logo-light-[\w-]{8}\.svg$/,
      /^nunito-[\w-]+-[\w-]{8}\.woff2$/,
    ]) {
      expect(asset(pattern), String(pattern)).toBeDefined();
    }
  });

  it("has the index document's head and an empty #app as the whole body", () => {
    expect(doc.documentElement.getAttribute("lang")).toBe("en");
    const head = [...doc.head.children].map((e) => e.outerHTML);
    expect(head).toEqual([
      '<meta charset="UTF-8">',
      '<meta name="viewport" content="width=device-width, initial-scale=1.0">',
      "<title>velmora</title>",
      `<script type="module" crossorigin="" src="/assets/${asset(/\.js$/)}"></script>`,
      `<link rel="stylesheet" crossorigin="" href="/assets/${asset(/\.css$/)}">`,
    ]);
    expect(doc.body.innerHTML.trim()).toBe('<div id="app"></div>');
  });

  it("needs no inline code and no data addresses", () => {
    const html = readFileSync(join(outDir, "index.html"), "utf8");
    expect(html).not.toMatch(/<style|<script(?![^>]*\ssrc=)|\sstyle=/);
    expect(read(asset(/\.css$/))).not.toMatch(/data:/);
    expect(read(asset(/\.js$/))).not.toMatch(/data:image|data:font/);
  });

  it("points the script at the logo and the style sheet at the font by absolute paths", () => {
    expect(read(asset(/\.js$/))).toContain(`"/assets/${asset(/\.svg$/)}"`);
    const css = read(asset(/\.css$/)).replace(/\/\*[\s\S]*?\*\//g, "");
    const face = css.match(/@font-face\s*{([^}]*)}/)[1].replace(/\s+/g, " ").trim();
    expect(face).toBe(
      'font-family: "Nunito"; font-style: normal; font-weight: 400; src: local(""), ' +
        `url("/assets/${asset(/\.woff2$/)}") format("woff2");`,
    );
  });

  it("keeps the oklch colours as written", () => {
    const css = read(asset(/\.css$/));
    for (const colour of [
      "oklch(92.8% 0.006 264.531)",
      "oklch(62.3% 0.214 259.815)",
      "oklch(62.7% 0.194 149.214)",
      "oklch(57.7% 0.245 27.325)",
    ]) {
      expect(css).toContain(colour);
    }
  });

  it("ships a logo of filled outlines only, in white and the three accents", () => {
    const svg = read(asset(/\.svg$/)).replace(/<!--[\s\S]*?-->/g, "");
    expect(svg).toMatch(/<svg[^>]*\swidth="234"[^>]*\sheight="166"[^>]*\sviewBox="0 0 234 166"/);
    expect(svg).not.toMatch(/stroke|<text|<image|fill="none"/);
    const fills = new Set([...svg.matchAll(/fill="([^"]+)"/g)].map((m) => m[1].toUpperCase()));
    expect([...fills].sort()).toEqual(["#E52B29", "#F28F50", "#FEDE5B", "#FFFFFF"]);
  });
});
