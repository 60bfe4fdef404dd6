// The WebSocket to the runtime: opened to the host and port that served the
// page, greeted with hello on every open, and reopened 1200 ms after it closes.
export const RECONNECT_DELAY_MS = 1200;
export const CLIENT_NAME = 'yemt-web';
export const PROTOCOL_VERSION = '1';

export function runtimeSocketUrl(location) {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${location.host}/`;
}

export class RuntimeConnection {
  // onState receives 'connecting' (first attempt only), 'connected' or
  // 'disconnected'; a lost connection stays 'disconnected' while it retries,
  // so the indicator does not flicker.
  constructor({ url, onState, onMessage, WebSocketImpl = globalThis.WebSocket, timers = globalThis }) {
    this.url = url;
    this.onState = onState;
    this.onMessage = onMessage;
    this.WebSocketImpl = WebSocketImpl;
    this.timers = timers;
    this.socket = null;
    this.reconnectTimer = null;
    this.everConnected = false;
  }

  start() {
    this.onState(this.everConnected ? 'disconnected' : 'connecting');
    this.open();
  }

  get isOpen() {
    return this.socket !== null && this.socket.readyState === this.WebSocketImpl.OPEN;
  }

  // Sends one message; false (and nothing sent) while disconnected.
  send(message) {
    if (!this.isOpen) return false;
    this.socket.send(JSON.stringify(message));
    return true;
  }

  open() {
    this.reconnectTimer = null;
    let socket;
    try {
      socket = new this.WebSocketImpl(this.url);
    } catch {
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      this.everConnected = true;
      socket.send(JSON.stringify({ type: 'hello', clientName: CLIENT_NAME, protocolVersion: PROTOCOL_VERSION }));
      this.onState('connected');
    };
    socket.onmessage = (event) => {
      if (typeof event.data !== 'string') return;
      let message;
      try {
        message = JSON.parse(event.data);
      } catch {
        return;
      }
      if (message !== null && typeof message === 'object') this.onMessage(message);
    };
    socket.onclose = () => {
      if (this.socket === socket) this.socket = null;
      this.onState('disconnected');
      this.scheduleReconnect();
    };
    // An error is always followed by close, which does the work.
    socket.onerror = () => {};
  }

  scheduleReconnect() {
    if (this.reconnectTimer !== null) return;
    this.reconnectTimer = this.timers.setTimeout(() => this.open(), RECONNECT_DELAY_MS);
  }
}
