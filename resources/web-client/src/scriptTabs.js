// Script tabs: each keeps its own editor state (text, selection, undo
// history); one editor view shows the active one. At least one tab stays.
export function nextScriptName(existingNames) {
  let n = 1;
  const taken = new Set(existingNames);
  while (taken.has(`script${n}.lua`)) n += 1;
  return `script${n}.lua`;
}

export class ScriptTabs {
  constructor({ container, view, createState }) {
    this.container = container;
    this.view = view;
    this.createState = createState;
    this.tabs = [];
    this.activeIndex = -1;
  }

  get activeName() {
    return this.tabs[this.activeIndex].name;
  }

  add(doc = '', name = nextScriptName(this.tabs.map((tab) => tab.name))) {
    this.saveActive();
    this.tabs.push({ name, state: this.createState(doc) });
    this.activate(this.tabs.length - 1);
  }

  close(index) {
    if (this.tabs.length <= 1 || index < 0 || index >= this.tabs.length) return;
    this.saveActive();
    this.tabs.splice(index, 1);
    const next = Math.min(index <= this.activeIndex ? Math.max(this.activeIndex - 1, 0) : this.activeIndex,
      this.tabs.length - 1);
    this.activeIndex = -1;
    this.activate(next);
  }

  activate(index) {
    if (index === this.activeIndex) return;
    this.saveActive();
    this.activeIndex = index;
    this.view.setState(this.tabs[index].state);
    this.render();
    this.view.focus();
  }

  saveActive() {
    if (this.activeIndex >= 0 && this.activeIndex < this.tabs.length) {
      this.tabs[this.activeIndex].state = this.view.state;
    }
  }

  render() {
    const buttons = this.tabs.map((tab, index) => {
      const button = document.createElement('div');
      button.className = index === this.activeIndex ? 'tab active' : 'tab';
      button.setAttribute('role', 'tab');
      button.setAttribute('aria-selected', String(index === this.activeIndex));
      const label = document.createElement('span');
      label.textContent = tab.name;
      label.addEventListener('click', () => this.activate(index));
      button.appendChild(label);
      if (this.tabs.length > 1) {
        const close = document.createElement('button');
        close.className = 'tab-close';
        close.title = `Close ${tab.name}`;
        close.textContent = '×';
        close.addEventListener('click', (event) => {
          event.stopPropagation();
          this.close(index);
        });
        button.appendChild(close);
      }
      return button;
    });
    const add = document.createElement('button');
    add.className = 'tab-add';
    add.title = 'New script';
    add.textContent = '+';
    add.addEventListener('click', () => this.add());
    this.container.replaceChildren(...buttons, add);
  }
}
