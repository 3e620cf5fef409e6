// The data panel: the message viewer's start and stop, its rows and progress, the detail bubble
// and the export.
'use strict';

var VIEWER_OFFSET_OLDEST = 0;
// The bubble shows at most this much of a value; a larger one is cut and says so.
const BUBBLE_PREVIEW_BYTES = 256 * 1024;

// The two guards of every start action: answers [connection, topic], or nothing after the error.
async function currentTarget() {
  const id = currentConnection();
  if (id === undefined) {
    await error('未连接或连接已失效');
    return null;
  }
  const topic = currentTopic();
  if (topic === undefined) {
    await error('topic读取失败');
    return null;
  }
  return [id, topic];
}

function setRunning(button, running, idleCaption) {
  button.setAttribute('opt', running ? '1' : '0');
  button.textContent = running ? '已启动' : idleCaption;
}

function tableRow(cells) {
  const row = document.createElement('tr');
  for (const cell of cells) {
    const td = document.createElement('td');
    td.textContent = String(cell);
    row.append(td);
  }
  return row;
}

async function loadViewerData(button) {
  await closeConsumer();
  const target = await currentTarget();
  if (!target) return;
  const group = document.getElementById('viewer-group').value || '';
  const conditions = document.getElementById('viewer-conditions').value;
  if ((await view.OpenViewer(target[0], target[1], group, conditions)) === 1) {
    setRunning(button, true);
  }
  document.querySelector('#data-list tbody').replaceChildren();
}

async function closeViewer() {
  if ((await view.CloseViewer()) === 1) {
    setRunning(document.getElementById('load-viewer-data'), false, '启动');
  }
}

function CB_viewInit(offsets) {
  const range = JSON.parse(offsets);
  VIEWER_OFFSET_OLDEST = range.OffsetOldest;
  const bar = document.getElementById('viewer-loading');
  bar.max = Math.max(range.OffsetNewest - range.OffsetOldest, 0);
  bar.value = 0;
}

function CB_viewerLoading(offset) {
  if (offset === 0) return;
  document.getElementById('viewer-loading').value = offset - VIEWER_OFFSET_OLDEST;
}

function CB_loadViewerData(message) {
  const m = JSON.parse(message);
  document.querySelector('#data-list tbody').prepend(tableRow([m.Partition, m.Offset, m.Key, m.Timestamp]));
}

function CB_viewerLoadingClose() {
  document.getElementById('viewer-loading').removeAttribute('busy');
}

function CB_closeViewer() {
  const button = document.getElementById('load-viewer-data');
  setRunning(button, false, '启动');
  document.getElementById('viewer-loading').value = 0;
}

// HTML character references in a value become the characters they stand for.
function decodeEntities(text) {
  const area = document.createElement('textarea');
  area.innerHTML = text;
  return area.value;
}

function bubbleText(value) {
  if (value === '') return '';
  let shown = value;
  let note = '';
  if (value.length > BUBBLE_PREVIEW_BYTES) {
    shown = value.slice(0, BUBBLE_PREVIEW_BYTES);
    note = `\n\n……（消息过大，仅显示前${BUBBLE_PREVIEW_BYTES}个字符，共${value.length}个字符）`;
  }
  const decoded = decodeEntities(shown);
  if (!note) {
    try {
      const parsed = JSON.parse(decoded);
      if (parsed !== null && typeof parsed === 'object') return JSON.stringify(parsed, null, 2);
    } catch {
      // not JSON: shown as it is
    }
  }
  return decoded + note;
}

async function bubblePopup(row) {
  const partition = row.cells[0].textContent;
  const offset = row.cells[1].textContent;
  const value = (await view.GetViewerData(partition, offset)) ?? '';
  const bubble = document.getElementById('bubble');
  document.getElementById('bubble-plaintext').value = bubbleText(value);
  bubble.bubble.popupBelow(row);
}

async function outputViewerData(button) {
  if (document.querySelector('#data-list tbody').rows.length === 0) {
    await alert('没有数据可导出');
    return;
  }
  const path = await view.selectFile({
    mode: 'save', filter: 'txt Files (*.txt)|*.txt|All Files (*.*)|*.*', ext: 'txt',
    path: `${view.documentsFolder}/viewer.txt`, caption: '请选择保存位置',
  });
  if (!path) return;
  if ((await view.OutputViewerData(path)) === 1) await alert('导出完成');
}
