// The page script. It mounts the page and exports the command client: kept as
// the module's interface, the client's on-demand modules (dialogs, window, web
// view, skin viewer) stay in the build before any view uses them, and a test
// driver reaches the client by importing this same module.
import { mount } from "svelte";
import "./style.css";
import App from "./App.svelte";

export * from "./lib/host/client";
export { api, type Api } from "./lib/host/api";
export { loadSkinViewer } from "./lib/skins/viewer";

const target = document.getElementById("app");
if (target) mount(App, { target });
