import { defineConfig } from "vitest/config";
import type { Plugin, ProxyOptions } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";

// The launcher answers these paths itself; in development they go to a running
// `tarnwick-launcher --serve` named by TW_BACKEND, the address it prints
// ("http://127.0.0.1:PORT/PREFIX/?token=TOKEN"): below its prefix, with its token.
const backend = process.env.TW_BACKEND;
const backendPaths = ["/__host.js", "/ipc", "/events", "/asset"];

function backendProxy(address: string) {
  const url = new URL(address);
  const prefix = url.pathname.replace(/\/$/, "");
  const token = url.searchParams.get("token") ?? "";
  const route: ProxyOptions = {
    target: url.origin,
    changeOrigin: true,
    rewrite: (path: string) => prefix + path,
    headers: { "X-TW-Token": token },
    // The dev server's page is the developer's own: the proxy speaks for it.
    configure: (proxy) => proxy.on("proxyReq", (req) => req.removeHeader("origin")),
  };
  return Object.fromEntries(backendPaths.map((p) => [p, route]));
}

// Without a backend the dev server has no host script: answer an empty one so
// the page starts in preview mode instead of running an HTML fallback as script.
function emptyHostScript(): Plugin {
  return {
    name: "tw-empty-host-script",
    apply: "serve",
    configureServer(server) {
      if (backend) return;
      server.middlewares.use("/__host.js", (_req, res) => {
        res.setHeader("Content-Type", "text/javascript");
        res.end("");
      });
    },
  };
}

// The host script must run before the page script and stay out of the bundle.
function hostScriptTag(): Plugin {
  return {
    name: "tw-host-script-tag",
    transformIndexHtml: {
      order: "post",
      handler: (html) => html.replace(/<script type="module"/, '<script src="./__host.js"></script>\n    $&'),
    },
  };
}

// The first screen's text waits for the typeface (display block), and the
// browser asks for a face only once a laid-out text needs it: after the page
// script has built the view. Named up front, the Latin face loads beside the
// script instead of after it.
function preloadTypeface(): Plugin {
  return {
    name: "tw-preload-typeface",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html, ctx) {
        const face = Object.keys(ctx.bundle ?? {}).find((f) => /^assets\/geologica-latin-full-normal-[^/]+\.woff2$/.test(f));
        if (!face) throw new Error("the Latin face of the typeface is missing from the build");
        const tag = `<link rel="preload" as="font" type="font/woff2" crossorigin href="./${face}">`;
        return html.replace(/<link rel="stylesheet"/, `${tag}\n    $&`);
      },
    },
  };
}

// The page script's exports survive the build only when the HTML entry passes
// them on; otherwise the on-demand modules they load would be dropped with them.
function pageScriptExports(): Plugin {
  return {
    name: "tw-page-script-exports",
    apply: "build",
    enforce: "post",
    transform(code, id) {
      if (!id.endsWith("/index.html")) return null;
      return code.replace(/^import ("[^"]*\/src\/main\.ts");?$/m, "export * from $1;");
    },
  };
}

export default defineConfig({
  plugins: [svelte(), emptyHostScript(), hostScriptTag(), preloadTypeface(), pageScriptExports()],
  // Every address in the page is relative: the browser transport serves it
  // below a prefix of its own, the window at the root of its scheme.
  base: "./",
  // Component tests mount Svelte's client build, not its server one.
  resolve: { conditions: ["browser"] },
  server: {
    port: 5173,
    strictPort: true,
    host: "127.0.0.1",
    proxy: backend ? backendProxy(backend) : undefined,
  },
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    // The skin viewer is large on purpose: it loads only with the 3-D preview.
    chunkSizeWarningLimit: 600,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      preserveEntrySignatures: "allow-extension",
      output: {
        chunkFileNames(chunk) {
          // The dialog module keeps the file name the launcher has always shipped it under.
          if (chunk.facadeModuleId?.endsWith("/src/lib/host/dialog.ts")) return "assets/dist-js-[hash].js";
          // Lower case, as every other file the launcher ships.
          return `assets/${chunk.name.toLowerCase().replace(/[^a-z0-9-]+/g, "-")}-[hash].js`;
        },
        assetFileNames(asset) {
          const name = asset.names[0] ?? "";
          if (name.endsWith(".css")) return "assets/style-[hash][extname]";
          return "assets/[name]-[hash][extname]";
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts"],
  },
});
