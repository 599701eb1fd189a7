import logo from "./assets/ombr.png";

// The product's frame: the toolbar with the logo and the name over an empty
// workspace. The chat, jobs and settings pages fill the workspace.
export default function App() {
  return (
    <div className="app">
      <header className="toolbar">
        <img className="toolbar-logo" src={logo} alt="" width={28} height={28} />
        <span className="toolbar-name">Ombrevia</span>
      </header>
      <main className="workspace">
        <img className="welcome-logo" src={logo} alt="Ombrevia" width={160} height={160} />
      </main>
    </div>
  );
}
