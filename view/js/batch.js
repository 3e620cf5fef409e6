// The import panel: many messages at once from pasted text or from a file.
'use strict';

const BATCH_TEXT_LINES = 5000;

function batchSwitch(element) {
  const file = element.switch.value === 2;
  document.getElementById('batch-file-select').hidden = !file;
  document.getElementById('batch-loading').hidden = !file;
  document.querySelector('.batch-plaintext-box').hidden = file;
}

async function startBatch(button) {
  const target = await currentTarget();
  if (!target) return;
  if (document.getElementById('batch-switch').switch.value !== 2) {
    // The editor separates lines with LF; each line is sent as one message, so the lines are
    // handed over with the CR LF separators the native side splits at.
    const text = document.getElementById('batch-plaintext').value.trim().replace(/\r?\n/g, '\r\n');
    if (text === '') {
      await error('请填写导入内容');
      return;
    }
    if (text.split('\r\n').length > BATCH_TEXT_LINES) {
      await error('文本导入方式不能超过5000行，大量数据请使用文件导入方式');
      return;
    }
    button.disabled = true;
    view.WriteText(target[0], target[1], text);
  } else {
    const path = document.getElementById('batch-file').value;
    if (path === '') {
      await error('请选择文件');
      return;
    }
    view.WriteFile(target[0], target[1], path);
    button.disabled = true;
  }
}

function CB_batchInit(lines) {
  const bar = document.getElementById('batch-loading');
  bar.max = lines;
  bar.value = 0;
}

function CB_batchLoading(count) {
  const bar = document.getElementById('batch-loading');
  bar.value = Math.min(bar.value + count, bar.max);
}

async function CB_batchFileSuccess() {
  const bar = document.getElementById('batch-loading');
  bar.value = bar.max;
  document.getElementById('batch-file').value = '';
  await alert('文件导入完成');
  document.getElementById('batch-start-btn').disabled = false;
}

async function CB_batchDataSuccess() {
  document.getElementById('batch-plaintext').value = '';
  await alert('数据写入完成');
  document.getElementById('batch-start-btn').disabled = false;
}

// A failed batch: its message has come through error(); the button works again.
function CB_batchFailed() {
  document.getElementById('batch-start-btn').disabled = false;
}
